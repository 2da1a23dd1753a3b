// Things the page is not allowed to do, and the page's own view of each.
export function post(message) {
  window.veltoHost.postMessage(message);
}

function postBig(count) {
  const text = "b".repeat(4 * 1024 * 1024);
  for (let n = 0; n < count; n += 1) post({ type: "big", n: n, text: text });
}

// The errors the bridge delivered to the page (app.js collects them).
export const notices = [];

function loadScript(src) {
  return new Promise((resolve) => {
    const script = document.createElement("script");
    script.src = src;
    script.onload = () => resolve(true);
    script.onerror = () => resolve(false);
    document.head.appendChild(script);
  });
}

export const trials = {
  // A frame whose script posts straight to the message handler (frames do
  // not get window.veltoHost). Its post, if any, comes before "frame-done".
  frame() {
    const frame = document.createElement("iframe");
    let done = false;
    const finish = (how) => {
      if (done) return;
      done = true;
      post({ type: "frame-done", how: how });
    };
    document.addEventListener("securitypolicyviolation", () => finish("violation"));
    frame.onload = () => finish("load");
    frame.onerror = () => finish("error");
    frame.src = "frame.html";
    document.body.appendChild(frame);
  },
  open() {
    const opened = window.open("second.html", "_blank");
    post({ type: "open-done", opened: opened !== null });
  },
  navigate(message) {
    window.location.href = message.to;
  },
  // A link that asks for a download, and a file the view cannot show.
  download(message) {
    const link = document.createElement("a");
    link.href = message.href;
    if (message.save) link.download = "saved";
    document.body.appendChild(link);
    link.click();
  },
  async scripts() {
    const inside = await loadScript("inside.js");
    const outside = await loadScript("outside.js");
    post({ type: "scripts-done", inside: inside, outside: outside });
  },
  // Bodies that are no strings are dropped; the string after them is not.
  bodies() {
    const handler = window.webkit.messageHandlers.velto;
    handler.postMessage(42);
    handler.postMessage({ type: "object-body" });
    handler.postMessage(null);
    post({ type: "bodies-done" });
  },
  // Two posts of 4 MiB, after a small one the test waits for.
  pair() {
    post({ type: "pair-started" });
    postBig(2);
  },
  // Six at once, more than may wait for a plug-in that is not reading.
  flood() {
    postBig(6);
  },
  notices() {
    post({ type: "notices", notices: notices });
  },
  focus() {
    const field = document.getElementById("field");
    field.focus();
    post({ type: "focus-done", focused: document.activeElement === field });
  },
};
