#include "host/preview/shim.h"

#include "editor/page_rules.h"

namespace velto::host::preview {

std::string sessionPrefix(std::string_view token) {
    std::string prefix = "/t/";
    prefix += token;
    prefix += '/';
    return prefix;
}

std::string shimTag(std::string_view token) {
    return "<script src=\"" + sessionPrefix(token) + ".velto/shim.js\"></script>";
}

std::string shimScript(std::string_view token) {
    const std::string base = editor::javaScriptStringLiteral(sessionPrefix(token) + ".velto/");
    std::string script;
    script +=
        "(function () {\n"
        "  var base = " +
        base +
        ";\n"
        "  var streamOpened;\n"
        "  var chain = new Promise(function (resolve) { streamOpened = resolve; });\n"
        // Before any script of the page runs: every uncaught error (a
        // syntax error in a later script included) and unhandled rejection
        // goes to the terminal, or a broken page would just sit at its
        // first screen.
        "  function report(kind, message, source, line, column) {\n"
        "    try {\n"
        "      fetch(base + 'error', { method: 'POST', headers: { 'Content-Type': 'text/plain' },\n"
        "        body: JSON.stringify({ kind: kind, message: String(message),\n"
        "                               source: String(source || ''),\n"
        "                               line: line | 0, column: column | 0 }) })\n"
        "        .catch(function () {});\n"
        "    } catch (ignored) {}\n"
        "  }\n"
        "  window.addEventListener('error', function (event) {\n"
        "    var error = event.error;\n"
        "    var message = event.message || (error && String(error)) || 'error';\n"
        "    report('error', message, event.filename, event.lineno, event.colno);\n"
        "  });\n"
        "  window.addEventListener('unhandledrejection', function (event) {\n"
        "    report('rejection', String(event.reason), '', 0, 0);\n"
        "  });\n"
        "  window.webkit = window.webkit || {};\n"
        "  window.webkit.messageHandlers = window.webkit.messageHandlers || {};\n"
        "  window.webkit.messageHandlers.velto = {\n"
        "    postMessage: function (text) {\n"
        "      var body = String(text);\n"
        "      chain = chain.then(function () {\n"
        "        return fetch(base + 'post', { method: 'POST', body: body,\n"
        "                                      headers: { 'Content-Type': 'text/plain' } });\n"
        "      }).catch(function (error) { console.error(error); });\n"
        "    }\n"
        "  };\n";
    script += editor::kBridgeScript;
    script += "\n"
              "  var events = new EventSource(base + 'events');\n"
              "  events.addEventListener('open', function () { streamOpened(); });\n"
              "  events.addEventListener('message', function (event) {\n"
              "    var message;\n"
              "    try { message = JSON.parse(event.data); } catch (error) {\n"
              "      console.error(error); return;\n"
              "    }\n"
              "    window.veltoHost._deliver(message);\n"
              "  });\n"
              "  events.addEventListener('reload', function () { window.location.reload(); });\n"
              "})();\n";
    return script;
}

} // namespace velto::host::preview
