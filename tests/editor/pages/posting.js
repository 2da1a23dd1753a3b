// A document other than the page (a frame, a second window, a page it
// navigated to) posting straight to the message handler.
window.webkit.messageHandlers.velto.postMessage(JSON.stringify({ type: "stray", from: location.href }));
