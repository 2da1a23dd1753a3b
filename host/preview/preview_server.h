#pragma once
// PreviewServer: the editor page over HTTP on 127.0.0.1, for an ordinary
// browser. Under /t/<token>/ it serves the page's files (with the shim, see
// shim.h) and five endpoints:
//   GET  .velto/shim.js   the shim
//   GET  .velto/events    server-sent events: every controller message, and
//                         "reload" when the page's folder changed
//   POST .velto/post      one bridge message from the page (204)
//   POST .velto/host      one host command, answered with JSON
//   POST .velto/error     an uncaught error on the page, for the terminal (204)
// Every request must name 127.0.0.1:<port> or localhost:<port> as its Host
// and, when it carries an Origin, come from one of those (403 otherwise), and
// must carry the token (404 otherwise). The page is one or more folders laid
// over each other: a file is served from the last folder that has it, and
// every folder is read by the web view's own containment rule
// (editor::readPageFileBeneath), so that no folder hands out what lies
// outside it.
//
// We use Debian's cpp-httplib: small, a header and one library, its chunked
// content provider makes server-sent events, and server-sent events with POSTs
// are all the preview needs (no WebSocket). Its own accept loop and head
// reader are not used: they grow a buffer for as long as a line goes on and
// give a thread to a connection before its head is in. The ConnectionGate
// reads every head within limits and a deadline instead; cpp-httplib then
// parses the head from memory, reads the body through a stream that keeps
// to the request's deadline and a byte limit, routes and answers. One
// request per connection: no keep-alive, so no connection outlives its
// answer.
//
// The server runs on its own threads; everything that touches the plug-in is
// handed to the main thread through the MainThreadQueue. start and stop on
// the main thread.

#include "host/preview/connection_gate.h"
#include "host/preview/event_fanout.h"
#include "host/preview/main_thread_queue.h"
#include "host/preview/page_errors.h"
#include "host/preview/preview_session.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
struct Request;
struct Response;
class ThreadPool;
} // namespace httplib

namespace velto::host::preview {

struct ServerHandlers {
    // Main thread: one bridge message from the page.
    std::function<void(const std::string&)> bridgeMessage;
    // Main thread: one host command, answered.
    std::function<HostAnswer(const std::string&)> hostCommand;
    // Any thread: one line about the page for the terminal (page_errors.h).
    std::function<void(const std::string&)> report;
};

struct ServerLimits {
    GateLimits gate;
    std::size_t maxBody = 4u << 20;            // far more than any bridge message, chunked or not
    std::size_t threads = 16;                  // event streams hold one each (FanoutLimits)
    std::size_t maxWaiting = 64;               // complete requests waiting for a thread (then 503)
    std::chrono::milliseconds ioTimeout{5000}; // one read of a body, one write
    std::chrono::milliseconds requestTimeout{30000}; // the whole request read, from the accept
    std::chrono::milliseconds hostCommandTimeout{30000};
    // How often a quiet event stream looks whether its client is still there
    // (a reloaded page's old stream gives up its slot within this).
    std::chrono::milliseconds streamCheck{250};
};

class PreviewServer {
public:
    // `uiRoots`: absolute folder paths, the later laid over the earlier.
    PreviewServer(std::vector<std::string> uiRoots, std::string token, EventFanout& fanout,
                  MainThreadQueue& queue, ServerHandlers handlers, ServerLimits limits = {});
    ~PreviewServer();
    PreviewServer(const PreviewServer&) = delete;
    PreviewServer& operator=(const PreviewServer&) = delete;

    // Listens on 127.0.0.1:`port` (0: any free port) and starts serving;
    // false with a reason when the port cannot be had.
    bool start(int port, std::string& error);
    // Ends every event stream, stops serving and waits for the server's threads.
    void stop();

    class Processor;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>/t/<token>/"
    std::string address() const;

private:
    bool dispatch(Arrival& arrival);
    void serveConnection(Arrival& arrival);
    bool admit(const httplib::Request& request, httplib::Response& response) const;
    void get(const httplib::Request& request, httplib::Response& response);
    void post(const httplib::Request& request, httplib::Response& response, std::string body);
    void serveFile(const std::string& path, httplib::Response& response) const;
    void serveEvents(httplib::Response& response);
    void reportPageError(const std::string& report);

    const std::vector<std::string> roots_;
    const std::string token_;
    EventFanout& fanout_;
    MainThreadQueue& queue_;
    const ServerHandlers handlers_;
    const ServerLimits limits_;
    std::unique_ptr<Processor> processor_;
    std::unique_ptr<ConnectionGate> gate_;
    std::unique_ptr<httplib::ThreadPool> workers_;
    std::unique_ptr<LineLimiter> reports_;
    std::atomic<std::size_t> inFlight_{0};
    bool running_ = false;
    int port_ = 0;
};

} // namespace velto::host::preview
