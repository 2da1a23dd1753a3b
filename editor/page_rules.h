#pragma once
// The rules of the editor page that do not depend on a web view: where the
// page lives, what the bridge script says, which files may be served and as
// what, and how a message reaches the page. The helper program's web view and
// the command-line host's browser preview both serve the page by these rules.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velto::editor {

inline constexpr const char* kPageScheme = "velto-ui";
inline constexpr const char* kMessageHandlerName = "velto";

// Injected at document start into the main frame: gives the page
// window.veltoHost (postMessage, onMessage, _deliver).
extern const char* const kBridgeScript;

// 64-bit FNV-1a of the root's bytes; the page's host name tells bundles apart.
std::uint64_t pageHostHash(std::string_view root);
// "velto-ui://bundle-<16 hex digits>/index.html".
std::string pageAddress(std::string_view root);

// The MIME type for a file name, by its lower-cased extension;
// "application/octet-stream" for any other extension or none.
const char* mimeTypeForPath(std::string_view path);

// The content security policy every served page carries: the page's own
// files only, no network. `allowSameOriginConnect` opens connect-src to the
// page's own origin, for the browser preview whose messages travel over HTTP.
std::string contentSecurityPolicy(bool allowSameOriginConnect = false);

// Removes "." and ".." components and repeated separators, as text only
// ("/a/./b/../c//d" -> "/a/c/d"). A ".." above the root stays at the root.
std::string standardizePath(std::string_view path);

// One file of the page, read for serving: the path it was asked by (folder
// names and name, beneath the root; it gives the file's type) and its bytes.
struct PageFile {
    std::string path;
    std::string bytes;
};

// The largest page file served; a bigger one is refused like a missing one,
// rather than held whole in the memory of the process that serves it.
inline constexpr std::uint64_t kMaxPageFileBytes = std::uint64_t(256) << 20;

// The file a request for `urlPath` (percent-encoded, as in a URL) names
// beneath `root`, read whole, or nothing: an empty path or "/" is
// "/index.html"; the path, with "." and ".." taken as text, must stay inside
// the root; the file is then opened beneath the root without following any
// symbolic link on the way (a link, or a folder swapped for one while the
// request is served, cannot lead outside) and must be a regular file of at
// most kMaxPageFileBytes. Bad
// escapes and encoded NUL bytes are refused.
std::optional<PageFile> readPageFileBeneath(std::string_view root, std::string_view urlPath);

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates).
bool isValidUtf8(std::string_view text);

// The script that hands one bridge message to the page. The message reaches
// the page as data, never as code: its text is quoted as a JavaScript string
// that the page side parses with JSON.parse, so the page receives the same
// object while nothing in the text (a runtime report is forwarded as raw
// bytes) can end the string or the script. Empty when the text is not valid
// UTF-8: then nothing is to be evaluated.
std::string deliverScript(std::string_view messageText);

// `text` as a double-quoted JavaScript string literal that is also safe
// inside an HTML <script> element (<, > and & are escaped, as are U+2028
// and U+2029).
std::string javaScriptStringLiteral(std::string_view text);

} // namespace velto::editor
