#include "editor/ui_bundle.h"

#include "editor/page_rules.h"
#include "platform/module_path.h"
#include "product/declaration.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace velto::editor {

namespace {

// `path` without its last component ("/a/b" -> "/a"); nothing without a '/'.
bool dropLastComponent(std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return false;
    path.erase(slash);
    return true;
}

// The bundle's Contents folder for an image in Contents/x86_64-linux.
bool contentsFolder(std::string_view imagePath, std::string& contents) {
    contents.assign(imagePath);
    return dropLastComponent(contents) && dropLastComponent(contents);
}

bool isDirectory(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool isJsonSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::size_t skipSpace(const std::string& text, std::size_t i) {
    while (i < text.size() && isJsonSpace(text[i]))
        ++i;
    return i;
}

// Copies the string value opening at text[quote] into `out`.
void copyManifestValue(const std::string& text, std::size_t quote, char* out, std::size_t size) {
    std::size_t copied = 0;
    for (std::size_t k = quote + 1; k < text.size(); ++k) {
        const char c = text[k];
        if (c == '"' || c == '\\') {
            out[copied] = '\0';
            return;
        }
        if (copied >= size - 2) break; // longer than the field holds
        out[copied++] = c;
    }
    out[0] = '\0';
}

enum class MemberMatch { none, stringValue, otherValue };

// Whether the quote at text[i] opens the member name `key` followed by a
// colon; `value` is then where the value starts.
MemberMatch matchMember(const std::string& text, std::size_t i, std::string_view key,
                        std::size_t& value) {
    const std::size_t end = i + 1 + key.size();
    if (end >= text.size() || text.compare(i + 1, key.size(), key) != 0 || text[end] != '"')
        return MemberMatch::none;
    std::size_t j = skipSpace(text, end + 1);
    if (j >= text.size() || text[j] != ':') return MemberMatch::none;
    j = skipSpace(text, j + 1);
    value = j;
    return j < text.size() && text[j] == '"' ? MemberMatch::stringValue : MemberMatch::otherValue;
}

} // namespace

std::string uiRootForImagePath(std::string_view imagePath) {
    std::string root;
    if (imagePath.empty() || !contentsFolder(imagePath, root)) return {};
    root = standardizePath(root + "/Resources/ui");
    return isDirectory(root) ? root : std::string();
}

std::string manifestPathForImagePath(std::string_view imagePath) {
    std::string path;
    if (!contentsFolder(imagePath, path)) return {};
    return path + "/Resources/ui/manifest.json";
}

std::string helperPathForImagePath(std::string_view imagePath) {
    std::string path(imagePath);
    if (!dropLastComponent(path)) return {};
    return path + '/' + product::thisProduct().identity.editorHelper;
}

std::string pluginImagePath() {
    return platform::imagePathContaining(reinterpret_cast<const void*>(&pluginImagePath));
}

std::string pluginUiRoot() {
    return uiRootForImagePath(pluginImagePath());
}

void uiManifestString(const std::string& text, const char* name, char* out, std::size_t size) {
    if (out == nullptr) return;
    if (size > 0) out[0] = '\0';
    if (name == nullptr || size < 2) return;
    const std::string_view key(name);
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '[' || c == '{') {
            ++depth;
        } else if (c == ']' || c == '}') {
            if (depth == 0) return;
            --depth;
        } else if (c == '"') {
            std::size_t value = 0;
            const MemberMatch match =
                depth == 1 ? matchMember(text, i, key, value) : MemberMatch::none;
            if (match == MemberMatch::stringValue) {
                copyManifestValue(text, value, out, size);
                return;
            }
            if (match == MemberMatch::otherValue) return;
            inString = true;
        }
    }
}

UiBundleFacts readUiBundleFactsFile(const std::string& path) {
    UiBundleFacts facts;
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) return facts;
    std::string text;
    char piece[4096];
    for (;;) {
        const std::size_t n = std::fread(piece, 1, sizeof piece, file.get());
        if (n == 0) break;
        text.append(piece, n);
        if (text.size() > kMaxManifestBytes) {
            text.clear(); // too big to be a manifest: no facts at all
            break;
        }
    }
    if (text.empty()) return facts;
    uiManifestString(text, "buildTime", facts.buildTime, sizeof facts.buildTime);
    uiManifestString(text, "sourceRevision", facts.sourceRevision, sizeof facts.sourceRevision);
    uiManifestString(text, "sha256", facts.sha256, sizeof facts.sha256);
    return facts;
}

UiBundleFacts readUiBundleFacts() {
    const std::string path = manifestPathForImagePath(pluginImagePath());
    return path.empty() ? UiBundleFacts{} : readUiBundleFactsFile(path);
}

const UiBundleFacts* processUiBundleFacts() {
    static const UiBundleFacts facts = readUiBundleFacts();
    return &facts;
}

} // namespace velto::editor
