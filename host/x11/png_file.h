#pragma once
// PNG files of 8-bit RGB pictures (libpng), for the editor window's
// screenshots and for tests that look at them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velto::host {

struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels; // rows top to bottom, 3 bytes (R, G, B) per pixel

    // 0xRRGGBB of the pixel at (x, y), which must lie inside the picture.
    std::uint32_t at(int x, int y) const;
};

// Writes `image` to `path`; false with a one-line reason in `error`.
bool writePng(const std::string& path, const RgbImage& image, std::string& error);
// Reads any PNG file as 8-bit RGB; nothing, with a reason in `error`, when it cannot.
std::optional<RgbImage> readPng(const std::string& path, std::string& error);

} // namespace velto::host
