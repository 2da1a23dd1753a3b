/*
 * Converts between PNG files and RgbImage through libpng's simplified interface, where one
 * png_image struct carries size, format and error message from call to call.
 */
#include "host/x11/png_file.h"

#include <png.h>

#include <cstring>

namespace velto::host {

std::uint32_t RgbImage::at(int x, int y) const {
    // Inside the picture: x, y and width are not negative.
    const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                           static_cast<std::size_t>(x)) *
                          3;
    // In a picture 4 wide, pixel (1, 2) starts at byte (2 * 4 + 1) * 3 = 27.
    return (std::uint32_t{pixels[i]} << 16) | (std::uint32_t{pixels[i + 1]} << 8) | pixels[i + 2];
}

bool writePng(const std::string& path, const RgbImage& image, std::string& error) {
    // libpng gets a bare pointer without a length, so a vector too short for the stated size would
    // be read past its end.
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() !=
            static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 3) {
        error = "no picture to write to " + path;
        return false;
    }
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width);
    png.height = static_cast<png_uint_32>(image.height);
    png.format = PNG_FORMAT_RGB;
    // The second 0 is the row stride: rows are packed without padding.
    if (png_image_write_to_file(&png, path.c_str(), 0, image.pixels.data(), 0, nullptr) == 0) {
        error = "cannot write " + path + ": " + png.message;
        return false;
    }
    return true;
}

std::optional<RgbImage> readPng(const std::string& path, std::string& error) {
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&png, path.c_str()) == 0) {
        error = "cannot read " + path + ": " + png.message;
        return std::nullopt;
    }
    // Set after the header is read, since that call stores the file's own format here;
    // PNG_IMAGE_SIZE below depends on it.
    png.format = PNG_FORMAT_RGB;
    RgbImage image;
    image.width = static_cast<int>(png.width);
    image.height = static_cast<int>(png.height);
    // The bytes start at zero, and with no background given libpng blends transparent pixels over
    // them, hence over black.
    image.pixels.resize(PNG_IMAGE_SIZE(png));
    if (png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr) == 0) {
        error = "cannot read " + path + ": " + png.message;
        png_image_free(&png);
        return std::nullopt;
    }
    return image;
}

} // namespace velto::host
