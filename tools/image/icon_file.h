// The launcher's icon: one image of 128 x 128 pixels and 32 bits per pixel,
// stored as a device-independent bitmap with a 40-byte header, as it stands
// in an .ico file and in the executable's RT_ICON resource.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

constexpr std::uint32_t icon_side = 128;
// Header, 32-bit colour rows, then the 1-bit mask rows (16 bytes each, already 4-byte aligned).
constexpr std::uint32_t icon_image_size = 40 + icon_side * icon_side * 4 + icon_side * icon_side / 8;
static_assert(icon_image_size == 67624);

// Colours as 0xAARRGGBB, row by row from the top, not premultiplied.
using icon_pixels = std::array<std::uint32_t, icon_side * icon_side>;

// The 128 x 128 32-bit bitmap image among the images of an .ico file's bytes
// (the first, if there are several). Throws tool_error, naming shown_name,
// when the bytes are not an icon file or hold no such image (PNG-compressed
// images do not count).
std::string select_icon_image(const std::string& ico_bytes, const std::string& shown_name);

// select_icon_image for the file at path.
std::string read_icon_image(const std::filesystem::path& path);

// An .ico file with one image of these pixels; the mask marks the fully
// transparent ones.
std::string encode_icon_file(const icon_pixels& pixels);

// The project's default icon, drawn with integer arithmetic only, so every
// machine draws the same bytes; resources/default.ico holds its .ico file.
icon_pixels draw_default_icon();
