#include "host/preview/preview_server.h"

#include "editor/page_rules.h"
#include "host/preview/request_rules.h"
#include "host/preview/shim.h"

#include <httplib.h>

#include <chrono>
#include <optional>
#include <string_view>

namespace velto::host::preview {

namespace {

constexpr std::string_view kEndpoints = "/.velto/";
constexpr std::size_t kMaxBody = 4u << 20; // far more than any bridge message
constexpr std::size_t kServerThreads = 16; // event streams hold one each (FanoutLimits)
constexpr auto kHostCommandTimeout = std::chrono::seconds(30);
// How long an idle event stream waits before a comment line tells a client
// that has gone from one that listens.
constexpr auto kStreamIdle = std::chrono::seconds(15);

void refuse(httplib::Response& response, int status) {
    response.status = status;
    response.set_content(status == 403 ? "forbidden\n" : "not found\n", "text/plain");
}

std::optional<std::string_view> headerValue(const httplib::Request& request, const char* name) {
    if (!request.has_header(name)) return std::nullopt;
    const auto range = request.headers.find(name);
    return std::string_view(range->second);
}

} // namespace

PreviewServer::PreviewServer(std::string uiRoot, std::string token, EventFanout& fanout,
                             MainThreadQueue& queue, ServerHandlers handlers)
    : root_(std::move(uiRoot)), token_(std::move(token)), fanout_(fanout), queue_(queue),
      handlers_(std::move(handlers)), server_(std::make_unique<httplib::Server>()) {}

PreviewServer::~PreviewServer() {
    stop();
}

std::string PreviewServer::address() const {
    return "http://127.0.0.1:" + std::to_string(port_) + sessionPrefix(token_);
}

bool PreviewServer::start(int port, std::string& error) {
    httplib::Server& server = *server_;
    server.new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
    server.set_payload_max_length(kMaxBody);
    server.set_keep_alive_timeout(2); // short, so that stopping does not wait on idle connections
    server.set_keep_alive_max_count(1000);
    server.set_default_headers({{"Cache-Control", "no-store"},
                                {"X-Content-Type-Options", "nosniff"},
                                {"Referrer-Policy", "no-referrer"}});
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        return admit(req, res) ? httplib::Server::HandlerResponse::Unhandled
                               : httplib::Server::HandlerResponse::Handled;
    });
    server.Get(".*",
               [this](const httplib::Request& req, httplib::Response& res) { get(req, res); });
    server.Post(".*",
                [this](const httplib::Request& req, httplib::Response& res) { post(req, res); });
    if (port == 0) {
        port_ = server.bind_to_any_port("127.0.0.1");
    } else {
        port_ = server.bind_to_port("127.0.0.1", port) ? port : -1;
    }
    if (port_ <= 0) {
        error = "cannot listen on 127.0.0.1:" + std::to_string(port);
        port_ = 0;
        return false;
    }
    listener_ = std::thread([&server] { server.listen_after_bind(); });
    return true;
}

void PreviewServer::stop() {
    if (!listener_.joinable()) return;
    fanout_.close();
    server_->stop();
    listener_.join();
}

bool PreviewServer::admit(const httplib::Request& request, httplib::Response& response) const {
    const auto host = headerValue(request, "Host");
    if (!host || !hostAllowed(*host, port_) ||
        !originAllowed(headerValue(request, "Origin"), port_)) {
        refuse(response, 403);
        return false;
    }
    const std::optional<std::string> path = pathBehindToken(request.target, token_);
    if (!path) {
        refuse(response, 404);
        return false;
    }
    return true;
}

void PreviewServer::get(const httplib::Request& request, httplib::Response& response) {
    const std::string path = pathBehindToken(request.target, token_).value_or("");
    if (path.compare(0, kEndpoints.size(), kEndpoints) != 0) return serveFile(path, response);
    const std::string_view endpoint = std::string_view(path).substr(kEndpoints.size());
    if (endpoint == "shim.js") {
        response.set_content(shimScript(token_), "text/javascript; charset=utf-8");
    } else if (endpoint == "events") {
        serveEvents(response);
    } else {
        refuse(response, 404);
    }
}

void PreviewServer::post(const httplib::Request& request, httplib::Response& response) {
    const std::string path = pathBehindToken(request.target, token_).value_or("");
    if (path == "/.velto/post") {
        auto deliver = handlers_.bridgeMessage;
        std::string body = request.body;
        response.status =
            queue_.post([deliver, body = std::move(body)] { deliver(body); }) ? 204 : 503;
        return;
    }
    if (path == "/.velto/host") {
        auto command = handlers_.hostCommand;
        const std::string body = request.body;
        const std::optional<HostAnswer> answer = queue_.call<HostAnswer>(
            [command, body] { return command(body); },
            std::chrono::duration_cast<std::chrono::milliseconds>(kHostCommandTimeout));
        if (!answer) {
            response.status = 503;
            response.set_content("{\"error\":\"the plug-in did not answer\"}", "application/json");
            return;
        }
        response.status = answer->status;
        response.set_content(answer->body, "application/json");
        return;
    }
    refuse(response, 404);
}

void PreviewServer::serveFile(const std::string& path, httplib::Response& response) const {
    const std::optional<editor::PageFile> file = editor::readPageFileBeneath(root_, path);
    if (!file) return refuse(response, 404);
    const char* mime = editor::mimeTypeForPath(file->path);
    const bool html = std::string_view(mime) == "text/html";
    response.set_header("Content-Security-Policy", editor::contentSecurityPolicy(true));
    response.set_content(html ? insertAfterHead(file->bytes, shimTag(token_)) : file->bytes,
                         contentTypeForPath(file->path).c_str());
}

void PreviewServer::serveEvents(httplib::Response& response) {
    std::shared_ptr<EventFanout::Client> client = fanout_.subscribe();
    if (!client) {
        response.status = 503;
        return;
    }
    EventFanout& fanout = fanout_;
    // The first write opens the stream at once (the page waits for it before
    // it posts), and asks a browser to come back soon after a break.
    auto opened = std::make_shared<bool>(false);
    response.set_chunked_content_provider(
        "text/event-stream",
        [&fanout, client, opened](std::size_t, httplib::DataSink& sink) {
            std::string frames;
            if (!*opened) {
                *opened = true;
                frames = "retry: 1000\n\n";
                return sink.write(frames.data(), frames.size());
            }
            switch (fanout.next(*client, frames, kStreamIdle)) {
            case EventFanout::Next::Frames:
                return sink.write(frames.data(), frames.size());
            case EventFanout::Next::Idle:
                frames = ": idle\n\n";
                return sink.write(frames.data(), frames.size());
            case EventFanout::Next::End:
                break;
            }
            sink.done();
            return true;
        },
        [&fanout, client](bool) { fanout.unsubscribe(client); });
}

} // namespace velto::host::preview
