#include "host/preview/ui_watcher.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

namespace velto::host::preview {

namespace fs = std::filesystem;

UiWatcher::UiWatcher(std::vector<std::string> roots) : roots_(std::move(roots)), last_(listing()) {}

bool UiWatcher::changed() {
    std::string now = listing();
    if (now == last_) return false;
    last_ = std::move(now);
    return true;
}

std::string UiWatcher::listing() const {
    std::string out;
    for (const std::string& root : roots_)
        out += listing(root);
    return out;
}

std::string UiWatcher::listing(const std::string& root) {
    std::string out;
    std::error_code error;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        struct stat info {};
        if (::lstat(it->path().c_str(), &info) != 0) continue;
        out += it->path().native();
        out += '\0';
        out += std::to_string(info.st_mode) + ' ' + std::to_string(info.st_size) + ' ' +
               std::to_string(info.st_mtim.tv_sec) + '.' + std::to_string(info.st_mtim.tv_nsec);
        out += '\n';
    }
    return out;
}

} // namespace velto::host::preview
