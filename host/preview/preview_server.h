#pragma once
// PreviewServer: the editor page over HTTP on 127.0.0.1, for an ordinary
// browser. Under /t/<token>/ it serves the page's files (with the shim, see
// shim.h) and four endpoints:
//   GET  .velto/shim.js   the shim
//   GET  .velto/events    server-sent events: every controller message, and
//                         "reload" when the page's folder changed
//   POST .velto/post      one bridge message from the page (204)
//   POST .velto/host      one host command, answered with JSON
// Every request must name 127.0.0.1:<port> or localhost:<port> as its Host
// and, when it carries an Origin, come from one of those (403 otherwise), and
// must carry the token (404 otherwise). Files are found by the web view's own
// containment rule (editor::readPageFileBeneath).
//
// We use Debian's cpp-httplib: small, a header and one library, its chunked
// content provider makes server-sent events, and server-sent events with POSTs
// are all the preview needs (no WebSocket).
//
// The server runs on its own threads; everything that touches the plug-in is
// handed to the main thread through the MainThreadQueue. start and stop on
// the main thread.

#include "host/preview/event_fanout.h"
#include "host/preview/main_thread_queue.h"
#include "host/preview/preview_session.h"

#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

namespace velto::host::preview {

struct ServerHandlers {
    // Main thread: one bridge message from the page.
    std::function<void(const std::string&)> bridgeMessage;
    // Main thread: one host command, answered.
    std::function<HostAnswer(const std::string&)> hostCommand;
};

class PreviewServer {
public:
    PreviewServer(std::string uiRoot, std::string token, EventFanout& fanout,
                  MainThreadQueue& queue, ServerHandlers handlers);
    ~PreviewServer();
    PreviewServer(const PreviewServer&) = delete;
    PreviewServer& operator=(const PreviewServer&) = delete;

    // Listens on 127.0.0.1:`port` (0: any free port) and starts serving;
    // false with a reason when the port cannot be had.
    bool start(int port, std::string& error);
    // Ends every event stream, stops serving and waits for the server's threads.
    void stop();

    int port() const { return port_; }
    // "http://127.0.0.1:<port>/t/<token>/"
    std::string address() const;

private:
    bool admit(const httplib::Request& request, httplib::Response& response) const;
    void get(const httplib::Request& request, httplib::Response& response);
    void post(const httplib::Request& request, httplib::Response& response);
    void serveFile(const std::string& path, httplib::Response& response) const;
    void serveEvents(httplib::Response& response);

    const std::string root_;
    const std::string token_;
    EventFanout& fanout_;
    MainThreadQueue& queue_;
    const ServerHandlers handlers_;
    std::unique_ptr<httplib::Server> server_;
    std::thread listener_;
    int port_ = 0;
};

} // namespace velto::host::preview
