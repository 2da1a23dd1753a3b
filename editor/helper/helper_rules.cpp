#include "editor/helper/helper_rules.h"

#include "editor/helper/helper_options.h"
#include "editor/page_rules.h"

#include <algorithm>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <vector>

namespace velto::editor {
namespace {

// The scheme and host of an address, "velto-ui://bundle-…", up to the path.
std::string_view origin(std::string_view address) {
    const std::size_t scheme = address.find("://");
    if (scheme == std::string_view::npos) return address.substr(0, address.find(':'));
    const std::size_t end = address.find_first_of("/?#", scheme + 3);
    return address.substr(0, end);
}

} // namespace

FrameAction actionForFrame(const Frame& frame) {
    FrameAction action;
    switch (frame.kind) {
    case FrameKind::deliver:
        if (frame.payload.empty()) break; // no message at all
        action.script = deliverScript(frame.payload);
        if (!action.script.empty()) action.kind = FrameAction::Kind::evaluate;
        break;
    case FrameKind::resize: {
        std::uint32_t width = 0, height = 0;
        if (!readResizePayload(frame.payload, width, height)) break;
        if (width < 1 || height < 1 || width > kMaxHelperSide || height > kMaxHelperSide) break;
        action.kind = FrameAction::Kind::resize;
        action.width = static_cast<int>(width);
        action.height = static_cast<int>(height);
        break;
    }
    case FrameKind::scale: {
        std::uint32_t thousandths = 0;
        if (!readScalePayload(frame.payload, thousandths)) break;
        if (thousandths < kMinScaleThousandths || thousandths > kMaxScaleThousandths) break;
        action.kind = FrameAction::Kind::scale;
        action.scale = static_cast<double>(thousandths) / kScaleUnit;
        break;
    }
    case FrameKind::close:
        action.kind = FrameAction::Kind::quit;
        break;
    case FrameKind::ready:
    case FrameKind::post:
    case FrameKind::error:
        break;
    }
    return action;
}

void PlugPlacement::setView(int width, int height) {
    viewWidth_ = width;
    viewHeight_ = height;
    place(std::max(width, parentWidth_), std::max(height, parentHeight_));
}

void PlugPlacement::setParent(int width, int height) {
    const bool first = parentWidth_ == 0 && parentHeight_ == 0;
    parentWidth_ = width;
    parentHeight_ = height;
    // The first sight of the window keeps a larger view size the host has
    // not applied yet; every later change of the window is the news.
    if (first)
        place(std::max(viewWidth_, width), std::max(viewHeight_, height));
    else
        place(width, height);
}

void PlugPlacement::place(int width, int height) {
    width_ = std::clamp(width, 1, kMaxHelperSide);
    height_ = std::clamp(height, 1, kMaxHelperSide);
}

double pageZoom(double contentScale, int windowScale, int width, int height) {
    const double scale = contentScale > 0.0 ? contentScale : 1.0;
    const double fill =
        std::min(width / (scale * kPageMaxWidth), height / (scale * kPageMaxHeight));
    return scale * std::max(1.0, fill) / std::max(windowScale, 1);
}

bool mayNavigate(std::string_view uri, std::string_view pageAddress) {
    const std::string_view own = origin(pageAddress);
    if (own.find("://") == std::string_view::npos || origin(uri) != own) return false;
    std::string_view path = uri.substr(own.size());
    path = path.substr(0, path.find_first_of("?#"));
    return path.empty() || path == "/" || isPageDocumentType(mimeTypeForPath(path));
}

bool isPageDocumentType(std::string_view mimeType) {
    return mimeType == mimeTypeForPath("index.html");
}

bool appendPostFrame(std::string& out, std::string_view currentUri, std::string_view pageAddress,
                     std::string_view message) {
    if (!mayNavigate(currentUri, pageAddress) || !isValidUtf8(message)) return false;
    appendFrame(out, FrameKind::post, message.data(), message.size());
    return true;
}

PageAnswer answerPageRequest(std::string_view root, std::string_view urlPath) {
    PageAnswer answer;
    std::optional<PageFile> file = readPageFileBeneath(root, urlPath);
    if (!file) return answer;
    answer.found = true;
    answer.bytes = std::move(file->bytes);
    answer.mimeType = mimeTypeForPath(file->path);
    return answer;
}

void closeInheritedDescriptors(int keep) {
    // close_range where the kernel has it; otherwise every descriptor the
    // process has open, as /proc lists them.
    const unsigned low = 3, kept = static_cast<unsigned>(keep);
    bool closed = true;
    if (kept > low && ::close_range(low, kept - 1, 0) != 0) closed = false;
    if (closed && ::close_range(kept + 1, ~0u, 0) != 0) closed = false;
    if (!closed) {
        std::vector<int> open;
        if (DIR* dir = ::opendir("/proc/self/fd")) {
            while (const dirent* entry = ::readdir(dir)) {
                const int fd = std::atoi(entry->d_name);
                if (fd > 2 && fd != keep && fd != ::dirfd(dir)) open.push_back(fd);
            }
            ::closedir(dir);
        }
        for (const int fd : open)
            ::close(fd);
    }
    const int flags = ::fcntl(keep, F_GETFD);
    if (flags >= 0) ::fcntl(keep, F_SETFD, flags | FD_CLOEXEC);
}

bool followParentLife() {
    const pid_t parent = ::getppid();
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) return true; // the socket's end still tells
    // A parent that went before the request took effect has handed us to a
    // reaper already, and no signal will come.
    return ::getppid() == parent;
}

} // namespace velto::editor
