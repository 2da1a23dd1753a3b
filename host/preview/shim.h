#pragma once
// The shim that lets the editor page run in an ordinary browser as it runs in
// the web view: it provides the web view's "velto" message handler
// (window.webkit.messageHandlers.velto.postMessage) on top of HTTP, runs the
// very bridge script the web view injects, and feeds the page the
// controller's messages from a server-sent event stream.

#include <string>
#include <string_view>

namespace velto::host::preview {

// "/t/<token>/": the prefix of every address of one preview session.
std::string sessionPrefix(std::string_view token);

// The <script> element that loads the shim, for insertion into every page.
std::string shimTag(std::string_view token);

// The shim's text (served as /t/<token>/.velto/shim.js).
//  - postMessage(text) POSTs the text to .velto/post. Each POST starts when
//    the one before it has ended, so the controller sees the messages in the
//    order the page sent them, and the first waits until the event stream is
//    open, so the answer to the page's first "velto.ready" cannot go out
//    before anyone listens.
//  - Every event on .velto/events is one message for
//    window.veltoHost._deliver; an event named "reload" reloads the page.
//  - Every uncaught error and unhandled rejection on the page is POSTed to
//    .velto/error (page_errors.h), so the terminal tells of it.
std::string shimScript(std::string_view token);

} // namespace velto::host::preview
