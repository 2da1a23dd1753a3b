#include "editor/helper/helper_options.h"

#include "editor/editor_protocol.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace velto::editor {
namespace {

// A decimal number without sign, spaces or trailing text, within [low, high].
bool readNumber(const char* text, unsigned long long low, unsigned long long high,
                unsigned long long& value) {
    if (text == nullptr || *text < '0' || *text > '9') return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long parsed = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || parsed < low || parsed > high) return false;
    value = parsed;
    return true;
}

struct Seen {
    bool parent = false, width = false, height = false, root = false, socket = false, scale = false;
};

// One option with its value; false with the reason in `error`.
bool takeOption(const std::string& name, const char* value, HelperOptions& options, Seen& seen,
                std::string& error) {
    unsigned long long number = 0;
    auto numeric = [&](bool& flag, unsigned long long low, unsigned long long high) {
        if (flag) {
            error = name + " given twice";
            return false;
        }
        flag = true;
        if (!readNumber(value, low, high, number)) {
            error = name + " needs a number from " + std::to_string(low) + " to " +
                    std::to_string(high) + ", got '" + value + "'";
            return false;
        }
        return true;
    };
    if (name == "--parent") {
        if (!numeric(seen.parent, 1, ULONG_MAX)) return false;
        options.parentWindow = static_cast<unsigned long>(number);
    } else if (name == "--width") {
        if (!numeric(seen.width, 1, kMaxHelperSide)) return false;
        options.width = static_cast<int>(number);
    } else if (name == "--height") {
        if (!numeric(seen.height, 1, kMaxHelperSide)) return false;
        options.height = static_cast<int>(number);
    } else if (name == "--scale") {
        if (!numeric(seen.scale, kMinScaleThousandths, kMaxScaleThousandths)) return false;
        options.scaleThousandths = static_cast<int>(number);
    } else if (name == "--socket-fd") {
        if (!numeric(seen.socket, 3, INT_MAX)) return false;
        options.socketFd = static_cast<int>(number);
    } else if (name == "--root") {
        if (seen.root) {
            error = "--root given twice";
            return false;
        }
        seen.root = true;
        if (*value == '\0') {
            error = "--root needs a folder, got ''";
            return false;
        }
        options.root = value;
    } else {
        error = "unknown option '" + name + "'";
        return false;
    }
    return true;
}

} // namespace

bool parseHelperOptions(int argc, const char* const* argv, HelperOptions& options,
                        std::string& error) {
    options = HelperOptions{};
    Seen seen;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--inspector") {
            options.inspector = true;
            continue;
        }
        const bool known = name == "--parent" || name == "--width" || name == "--height" ||
                           name == "--root" || name == "--socket-fd" || name == "--scale";
        if (known && i + 1 >= argc) {
            error = name + " needs a value";
            return false;
        }
        if (!takeOption(name, known ? argv[i + 1] : "", options, seen, error)) return false;
        ++i;
    }
    const char* missing = !seen.parent   ? "--parent"
                          : !seen.width  ? "--width"
                          : !seen.height ? "--height"
                          : !seen.root   ? "--root"
                          : !seen.socket ? "--socket-fd"
                                         : nullptr;
    if (missing != nullptr) {
        error = std::string("missing ") + missing;
        return false;
    }
    return true;
}

} // namespace velto::editor
