#include "editor/page_rules.h"

#include "platform/open_beneath.h"
#include "platform/whole_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace velto::editor {

const char* const kBridgeScript =
    "(function () {  if (window.veltoHost) { return; }  var handlers = [];  window.veltoHost = {   "
    " "
    "postMessage: function (message) {      "
    "window.webkit.messageHandlers.velto.postMessage(JSON.stringify(message));    },    "
    "onMessage: function (handler) { handlers.push(handler); },    _deliver: function (message) "
    "{      for (var i = 0; i < handlers.length; i += 1) {        try { handlers[i](message); } "
    "catch (error) { console.error(error); }      }    }  };})();";

std::uint64_t pageHostHash(std::string_view root) {
    std::uint64_t hash = 0x14650fb0739d0383ull;
    for (const char c : root) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    return hash;
}

std::string pageAddress(std::string_view root) {
    char text[64];
    std::snprintf(text, sizeof text, "velto-ui://bundle-%016llx/index.html",
                  static_cast<unsigned long long>(pageHostHash(root)));
    return text;
}

const char* mimeTypeForPath(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return "application/octet-stream";
    std::string ext(name.substr(dot + 1));
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    struct Type {
        const char* ext;
        const char* mime;
    };
    static const Type kTypes[] = {
        {"css", "text/css"},          {"gif", "image/gif"},        {"htm", "text/html"},
        {"html", "text/html"},        {"ico", "image/x-icon"},     {"jpeg", "image/jpeg"},
        {"jpg", "image/jpeg"},        {"js", "text/javascript"},   {"mjs", "text/javascript"},
        {"json", "application/json"}, {"map", "application/json"}, {"png", "image/png"},
        {"svg", "image/svg+xml"},     {"ttf", "font/ttf"},         {"txt", "text/plain"},
        {"wasm", "application/wasm"}, {"woff", "font/woff"},       {"woff2", "font/woff2"},
    };
    for (const Type& type : kTypes)
        if (ext == type.ext) return type.mime;
    return "application/octet-stream";
}

std::string contentSecurityPolicy(bool allowSameOriginConnect) {
    std::string policy = "default-src 'self'; script-src 'self'; style-src 'self'; "
                         "img-src 'self' data:; font-src 'self'; media-src 'self'; "
                         "frame-src 'none'; child-src 'none'; object-src 'none'; base-uri 'none'; "
                         "form-action 'none'; connect-src ";
    policy += allowSameOriginConnect ? "'self'" : "'none'";
    return policy;
}

std::string standardizePath(std::string_view path) {
    const bool absolute = !path.empty() && path.front() == '/';
    std::vector<std::string_view> parts;
    std::size_t at = 0;
    while (at <= path.size()) {
        std::size_t end = path.find('/', at);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view part = path.substr(at, end - at);
        if (part.empty() || part == ".") {
            // repeated separators and "." say nothing
        } else if (part == "..") {
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (!absolute)
                parts.push_back(part);
        } else {
            parts.push_back(part);
        }
        at = end + 1;
    }
    std::string out = absolute ? "/" : "";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += '/';
        out += parts[i];
    }
    if (out.empty()) out = ".";
    return out;
}

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            if (text[i] == '\0') return std::nullopt;
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        const char byte = static_cast<char>(high * 16 + low);
        if (byte == '\0') return std::nullopt;
        out += byte;
        i += 2;
    }
    return out;
}

bool liesInside(const std::string& root, const std::string& file) {
    if (file == root) return true;
    if (root == "/") return !file.empty() && file.front() == '/';
    return file.size() > root.size() && file.compare(0, root.size(), root) == 0 &&
           file[root.size()] == '/';
}

} // namespace

std::optional<PageFile> readPageFileBeneath(std::string_view root, std::string_view urlPath) {
    if (root.empty()) return std::nullopt;
    const std::size_t query = urlPath.find_first_of("?#");
    if (query != std::string_view::npos) urlPath = urlPath.substr(0, query);
    std::optional<std::string> path = percentDecode(urlPath);
    if (!path) return std::nullopt;
    if (path->empty() || *path == "/") *path = "/index.html";

    const std::string base = standardizePath(root);
    const std::string file = standardizePath(base + "/" + *path);
    if (!liesInside(base, file) || file.size() <= base.size()) return std::nullopt;
    // What lies beneath the root, as names: the kernel walks it from the
    // root's descriptor and refuses every link on the way.
    std::string relative = file.substr(base.size());
    while (!relative.empty() && relative.front() == '/')
        relative.erase(0, 1);
    const platform::FileHandle folder = platform::openFolder(base);
    if (!folder) return std::nullopt;
    std::string bytes;
    if (!platform::readWholeFile(platform::openBeneath(folder, relative), kMaxPageFileBytes, bytes)
             .ok())
        return std::nullopt;
    return PageFile{file, std::move(bytes)};
}

bool isValidUtf8(std::string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t extra;
        std::uint32_t cp;
        if (c >= 0xc2 && c <= 0xdf) {
            extra = 1;
            cp = c & 0x1fu;
        } else if (c >= 0xe0 && c <= 0xef) {
            extra = 2;
            cp = c & 0x0fu;
        } else if (c >= 0xf0 && c <= 0xf4) {
            extra = 3;
            cp = c & 0x07u;
        } else {
            return false;
        }
        if (i + extra >= n) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xc0u) != 0x80u) return false;
            cp = (cp << 6) | (cc & 0x3fu);
        }
        if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10ffff)) ||
            (cp >= 0xd800 && cp <= 0xdfff))
            return false;
        i += static_cast<std::size_t>(extra) + 1;
    }
    return true;
}

std::string javaScriptStringLiteral(std::string_view text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + text.size() / 8 + 2);
    out += '"';
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '"':
            out += "\\\"";
            continue;
        case '\\':
            out += "\\\\";
            continue;
        case '\n':
            out += "\\n";
            continue;
        case '\r':
            out += "\\r";
            continue;
        case '\t':
            out += "\\t";
            continue;
        default:
            break;
        }
        // U+2028 and U+2029 end a line in older script engines.
        if (c == 0xe2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(text[i + 2]) == 0xa8 ||
             static_cast<unsigned char>(text[i + 2]) == 0xa9)) {
            out += static_cast<unsigned char>(text[i + 2]) == 0xa8 ? "\\u2028" : "\\u2029";
            i += 2;
            continue;
        }
        if (c < 0x20 || c == '<' || c == '>' || c == '&' || c == 0x7f) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
            continue;
        }
        out += static_cast<char>(c);
    }
    out += '"';
    return out;
}

std::string deliverScript(std::string_view messageText) {
    if (!isValidUtf8(messageText)) return {};
    std::string script = "window.veltoHost && window.veltoHost._deliver(JSON.parse(";
    script += javaScriptStringLiteral(messageText);
    script += "));";
    return script;
}

} // namespace velto::editor
