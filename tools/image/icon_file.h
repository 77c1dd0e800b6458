// Icon files: reading every image of one for the executable's icon group,
// and writing and drawing the project's default icon, one image of 128 x 128
// pixels and 32 bits per pixel stored as a bitmap with a 40-byte header.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

constexpr std::uint32_t icon_side = 128;
// Header, 32-bit colour rows, then the 1-bit mask rows (16 bytes each, already 4-byte aligned).
constexpr std::uint32_t icon_image_size = 40 + icon_side * icon_side * 4 + icon_side * icon_side / 8;
static_assert(icon_image_size == 67624);

// Colours as 0xAARRGGBB, row by row from the top, not premultiplied.
using icon_pixels = std::array<std::uint32_t, icon_side * icon_side>;

// One image of an icon file as the executable's RT_ICON resource holds it:
// the fields of its directory entry and its bytes, a bitmap with its header
// (colour and mask rows) or a whole PNG file.
struct icon_image {
    std::uint8_t width = 0;  // in pixels; 0 stands for 256
    std::uint8_t height = 0;
    std::uint8_t colour_count = 0;  // palette entries; 0 for 8 bits per pixel or more
    std::uint16_t planes = 0;
    std::uint16_t bit_count = 0;
    std::string data;
};

// Every image of an .ico file's bytes, in the file's order. Throws
// tool_error, naming shown_name, when the bytes are not an icon file: not
// the icon type, a directory or an image that runs past the end, no image,
// or an image that is neither a bitmap (a header of 40, 108 or 124 bytes)
// nor a PNG. A bitmap's planes and bit count, when its directory entry gives
// none (as some editors write), are taken from its header.
std::vector<icon_image> parse_icon_file(const std::string& ico_bytes, const std::string& shown_name);

// parse_icon_file for the file at path.
std::vector<icon_image> read_icon_file(const std::filesystem::path& path);

// An .ico file with one image of these pixels; the mask marks the fully
// transparent ones.
std::string encode_icon_file(const icon_pixels& pixels);

// The project's default icon, drawn with integer arithmetic only, so every
// machine draws the same bytes; resources/default.ico holds its .ico file.
icon_pixels draw_default_icon();
