// Reading, writing and drawing the launcher's 128 x 128 icon.
#include "tools/image/icon_file.h"

#include "tools/system/little_endian.h"
#include "tools/system/text_encoding.h"
#include "tools/system/tool_error.h"
#include "tools/system/tool_platform.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

constexpr std::size_t icon_directory_size = 6;
constexpr std::size_t icon_entry_size = 16;
constexpr std::uint32_t bitmap_header_size = 40;

// Whether image is a 128 x 128 bitmap of 32 bits per pixel without compression,
// its height counting colour and mask rows together.
bool is_launcher_bitmap(const std::string& image) {
    return image.size() == icon_image_size && read_le(image, 0, 4) == bitmap_header_size &&
           read_le(image, 4, 4) == icon_side && read_le(image, 8, 4) == 2 * icon_side && read_le(image, 12, 2) == 1 &&
           read_le(image, 14, 2) == 32 && read_le(image, 16, 4) == 0;
}

}  // namespace

std::string select_icon_image(const std::string& ico_bytes, const std::string& shown_name) {
    std::string shown = "the icon '" + printable_text(shown_name) + "'";
    if (ico_bytes.size() < icon_directory_size || read_le(ico_bytes, 0, 2) != 0 || read_le(ico_bytes, 2, 2) != 1)
        throw tool_error(shown + " is not an .ico file");
    std::size_t count = read_le(ico_bytes, 4, 2);
    if (ico_bytes.size() < icon_directory_size + count * icon_entry_size)
        throw tool_error(shown + " is not an .ico file: it ends inside its directory");
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t entry = icon_directory_size + i * icon_entry_size;
        std::uint32_t size = read_le(ico_bytes, entry + 8, 4);
        std::uint32_t offset = read_le(ico_bytes, entry + 12, 4);
        if (offset > ico_bytes.size() || size > ico_bytes.size() - offset)
            throw tool_error(shown + " is damaged: an image runs past the end of the file");
        bool listed_as_128 = static_cast<std::uint8_t>(ico_bytes[entry]) == icon_side &&
                             static_cast<std::uint8_t>(ico_bytes[entry + 1]) == icon_side;
        std::string image = ico_bytes.substr(offset, size);
        if (listed_as_128 && is_launcher_bitmap(image)) return image;
    }
    throw tool_error(shown + " holds no 128 x 128 image of 32 bits per pixel stored as a bitmap");
}

std::string read_icon_image(const std::filesystem::path& path) {
    std::error_code ignored;
    if (std::filesystem::is_directory(path, ignored))
        throw tool_error("cannot use the icon '" + printable_text(path_utf8(path)) + "': it is a directory");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw tool_error("cannot open the icon '" + printable_text(path_utf8(path)) + "': " + std::strerror(errno));
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw tool_error("cannot read the icon '" + printable_text(path_utf8(path)) + "'");
    return select_icon_image(bytes, path_utf8(path));
}

std::string encode_icon_file(const icon_pixels& pixels) {
    std::string out;
    append_le(out, 0, 2);
    append_le(out, 1, 2);  // an icon, not a cursor
    append_le(out, 1, 2);
    out += static_cast<char>(icon_side);
    out += static_cast<char>(icon_side);
    append_le(out, 0, 2);  // no palette, reserved
    append_le(out, 1, 2);
    append_le(out, 32, 2);
    append_le(out, icon_image_size, 4);
    append_le(out, icon_directory_size + icon_entry_size, 4);

    append_le(out, bitmap_header_size, 4);
    append_le(out, icon_side, 4);
    append_le(out, 2 * icon_side, 4);
    append_le(out, 1, 2);
    append_le(out, 32, 2);
    append_le(out, 0, 4);  // no compression
    append_le(out, icon_image_size - bitmap_header_size, 4);
    out.append(16, '\0');  // resolution and palette counts
    // Bitmap rows run from the bottom up.
    for (std::uint32_t row = icon_side; row-- > 0;)
        for (std::uint32_t column = 0; column < icon_side; ++column) append_le(out, pixels[row * icon_side + column], 4);
    for (std::uint32_t row = icon_side; row-- > 0;) {
        for (std::uint32_t byte = 0; byte < icon_side / 8; ++byte) {
            std::uint8_t mask = 0;
            for (std::uint32_t bit = 0; bit < 8; ++bit)
                if ((pixels[row * icon_side + byte * 8 + bit] >> 24) == 0) mask |= static_cast<std::uint8_t>(0x80 >> bit);
            out += static_cast<char>(mask);
        }
    }
    return out;
}

icon_pixels draw_default_icon() {
    // Shapes are tested at 4 x 4 points per pixel; coordinates are in eighths
    // of a pixel, so the points sit at odd values.
    constexpr int sub = 4;
    constexpr int left = 64, right = 960, radius = 176;  // the rounded square, 8 to 120 pixels
    auto in_square = [](int x, int y) {
        int cx = x < left + radius ? left + radius : x > right - radius ? right - radius : x;
        int cy = y < left + radius ? left + radius : y > right - radius ? right - radius : y;
        return x >= left && x <= right && y >= left && y <= right &&
               (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius;
    };
    auto in_letter = [](int x, int y) {
        bool bars = x >= 272 && x <= 752 && ((y >= 272 && y <= 400) || (y >= 624 && y <= 752));
        // The diagonal runs from the top bar's right end to the bottom bar's left end.
        int shift = 3 * (y - 400);
        bool diagonal = y > 400 && y < 624 && 2 * x >= 1216 - shift && 2 * x <= 1504 - shift;
        return bars || diagonal;
    };
    icon_pixels pixels{};
    for (int row = 0; row < static_cast<int>(icon_side); ++row) {
        // A vertical gradient from light to deep blue.
        int red = 0x3A - (0x3A - 0x1E) * row / 127;
        int green = 0x7B - (0x7B - 0x45) * row / 127;
        int blue = 0xE8 - (0xE8 - 0xA8) * row / 127;
        for (int column = 0; column < static_cast<int>(icon_side); ++column) {
            int covered = 0, letter = 0;
            for (int i = 0; i < sub; ++i)
                for (int j = 0; j < sub; ++j) {
                    int x = 8 * column + 2 * j + 1, y = 8 * row + 2 * i + 1;
                    if (!in_square(x, y)) continue;
                    ++covered;
                    if (in_letter(x, y)) ++letter;
                }
            if (covered == 0) continue;
            auto mix = [&](int base) { return (base * (covered - letter) + 0xFF * letter) / covered; };
            std::uint32_t alpha = static_cast<std::uint32_t>(0xFF * covered / (sub * sub));
            pixels[static_cast<std::size_t>(row) * icon_side + static_cast<std::size_t>(column)] =
                alpha << 24 | static_cast<std::uint32_t>(mix(red)) << 16 | static_cast<std::uint32_t>(mix(green)) << 8 |
                static_cast<std::uint32_t>(mix(blue));
        }
    }
    return pixels;
}
