#pragma once
// The helper program's command line. The plug-in's view starts it as
//   <product>-editor --parent <X window id, decimal> --width <W> --height <H>
//                 --root <UI root dir> --socket-fd <N> [--scale <S>]
//                 [--inspector]
// where --width and --height are in the screen's pixels and --scale is the
// host's content scale factor in thousandths (250 to 8000; 1000 without it).
// and relies on exactly these names.

#include <string>

namespace velto::editor {

struct HelperOptions {
    unsigned long parentWindow = 0; // the host's X window, never 0
    int width = 0;                  // 1 .. kMaxHelperSide
    int height = 0;
    std::string root;  // the folder the page is served from, never empty
    int socketFd = -1; // the socket to the plug-in, above 2
    int scaleThousandths = 1000;
    bool inspector = false;
};

// Larger sides than X11 allows are refused rather than clipped.
inline constexpr int kMaxHelperSide = 32767;

// Reads argv[1..argc-1] into `options`. False with one line in `error` (no
// trailing newline) when an option is unknown, repeated, lacks its value or has
// a value out of range, or when a required option is missing.
bool parseHelperOptions(int argc, const char* const* argv, HelperOptions& options,
                        std::string& error);

} // namespace velto::editor
