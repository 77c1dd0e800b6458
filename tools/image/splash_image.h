// The splash image of zabrik-onefile build --splash: checked here, without
// Windows, so that the launcher gets only an image that WIC decodes, and
// carried as the executable's splash resource (settings/splash_resource.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

struct splash_image_size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Checks that bytes are a whole PNG or BMP image of 1 to max_splash_side
// pixels a side and returns its size. A PNG must have its chunks whole with
// their checksums, its header first, a palette where its colour type needs
// one, and image data that inflates to exactly its rows, each with a known
// filter; a BMP a header of 40, 108 or 124 bytes, 1, 4, 8, 24 or 32 bits a
// pixel uncompressed (16 or 32 with bit fields), and every row within the
// file. Throws tool_error naming shown_name otherwise.
splash_image_size check_splash_image(const std::string& bytes, const std::string& shown_name);

// The image file at path, checked; throws tool_error when it cannot be read
// or is no image as check_splash_image takes it.
std::string read_splash_image(const std::filesystem::path& path);

// The splash resource: its marker, the timeout, then the image file.
std::string encode_splash_resource(const std::string& image, std::uint32_t timeout_seconds);
