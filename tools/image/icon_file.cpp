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

// The array ends in a zero byte that is not part of the signature, so the comparison below gives
// the length 8 itself.
constexpr char png_signature[] = "\x89PNG\r\n\x1a\n";

// Whether image starts with a bitmap header of a size Windows reads
// (BITMAPINFOHEADER, BITMAPV4HEADER, BITMAPV5HEADER) that fits in it.
bool is_bitmap_image(const std::string& image) {
    // Comes before the read of the header length, and also guarantees that the fields at offsets
    // 12 and 14, which parse_icon_file reads later, are there.
    if (image.size() < bitmap_header_size) return false;
    std::uint32_t header = read_le(image, 0, 4);
    return (header == 40 || header == 108 || header == 124) && header <= image.size();
}

bool is_png_image(const std::string& image) { return image.starts_with(std::string_view(png_signature, 8)); }

}  // namespace

std::vector<icon_image> parse_icon_file(const std::string& ico_bytes, const std::string& shown_name) {
    std::string shown = "the icon '" + printable_text(shown_name) + "'";
    // The size test stands first so that the two reads stay inside the bytes. Type 1 is an icon; a
    // cursor file has type 2 and is refused here.
    if (ico_bytes.size() < icon_directory_size || read_le(ico_bytes, 0, 2) != 0 || read_le(ico_bytes, 2, 2) != 1)
        throw tool_error(shown + " is not an .ico file");
    std::size_t count = read_le(ico_bytes, 4, 2);
    if (count == 0) throw tool_error(shown + " is not an .ico file: it holds no image");
    // With 3 images the file needs at least 6 + 3 * 16 = 54 bytes. The count is at most 65535, so
    // the product cannot overflow.
    if (ico_bytes.size() < icon_directory_size + count * icon_entry_size)
        throw tool_error(shown + " is not an .ico file: it ends inside its directory");
    std::vector<icon_image> images;
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t entry = icon_directory_size + i * icon_entry_size;
        std::uint32_t size = read_le(ico_bytes, entry + 8, 4);
        std::uint32_t offset = read_le(ico_bytes, entry + 12, 4);
        // Compares by subtraction because offset + size could wrap in 32 bits; the first test
        // keeps the subtraction from going below zero. In a file of 1000 bytes, offset 900 allows
        // size 100 but not 101.
        if (offset > ico_bytes.size() || size > ico_bytes.size() - offset)
            throw tool_error(shown + " is damaged: an image runs past the end of the file");
        icon_image image;
        image.width = static_cast<std::uint8_t>(ico_bytes[entry]);
        image.height = static_cast<std::uint8_t>(ico_bytes[entry + 1]);
        image.colour_count = static_cast<std::uint8_t>(ico_bytes[entry + 2]);
        image.planes = static_cast<std::uint16_t>(read_le(ico_bytes, entry + 4, 2));
        image.bit_count = static_cast<std::uint16_t>(read_le(ico_bytes, entry + 6, 2));
        image.data = ico_bytes.substr(offset, size);
        if (is_bitmap_image(image.data)) {
            // Only zero fields are filled in, so a value in the directory entry wins over the
            // header. A PNG image keeps its zeros.
            if (image.planes == 0) image.planes = static_cast<std::uint16_t>(read_le(image.data, 12, 2));
            if (image.bit_count == 0) image.bit_count = static_cast<std::uint16_t>(read_le(image.data, 14, 2));
        } else if (!is_png_image(image.data)) {
            throw tool_error(shown + " is damaged: its image " + std::to_string(i + 1) +
                             " is neither a bitmap nor a PNG image");
        }
        images.push_back(std::move(image));
    }
    return images;
}

std::vector<icon_image> read_icon_file(const std::filesystem::path& path) {
    std::error_code ignored;
    // Some systems open a directory as a stream and fail only on reading, so it is refused by name
    // first. With the error code the query does not throw, and a path that does not exist goes on
    // to the open error below.
    if (std::filesystem::is_directory(path, ignored))
        throw tool_error("cannot use the icon '" + printable_text(path_utf8(path)) + "': it is a directory");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw tool_error("cannot open the icon '" + printable_text(path_utf8(path)) + "': " + std::strerror(errno));
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw tool_error("cannot read the icon '" + printable_text(path_utf8(path)) + "'");
    return parse_icon_file(bytes, path_utf8(path));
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
    // The image follows the single entry directly, at offset 6 + 16 = 22.
    append_le(out, icon_directory_size + icon_entry_size, 4);

    append_le(out, bitmap_header_size, 4);
    append_le(out, icon_side, 4);
    // The bitmap header inside an icon counts the colour rows and the mask rows together, so the
    // height is 256 for a picture of 128 rows.
    append_le(out, 2 * icon_side, 4);
    append_le(out, 1, 2);
    append_le(out, 32, 2);
    append_le(out, 0, 4);  // no compression
    // Colours and mask together: 65536 + 2048 = 67584 bytes.
    append_le(out, icon_image_size - bitmap_header_size, 4);
    out.append(16, '\0');  // resolution and palette counts
    // Bitmap rows run from the bottom up.
    for (std::uint32_t row = icon_side; row-- > 0;)
        for (std::uint32_t column = 0; column < icon_side; ++column) append_le(out, pixels[row * icon_side + column], 4);
    for (std::uint32_t row = icon_side; row-- > 0;) {
        for (std::uint32_t byte = 0; byte < icon_side / 8; ++byte) {
            std::uint8_t mask = 0;
            // The leftmost pixel takes the highest bit: column 10 is bit 2 of byte 1, mask 0x20. A
            // partly transparent pixel leaves its bit clear, so its alpha decides.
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
    // (cx, cy) is the point of the inner square, shrunk by the radius, that is nearest to (x, y).
    // Along a straight side only one coordinate differs, so the distance test matters at the
    // corners: (65, 65) gives the centre (240, 240) and 2 * 175 * 175 = 61250, more than 176 * 176
    // = 30976, so it is outside.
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
        // Both sides are doubled to stay in integers. At y = 400 the stroke spans x 608 to 752, at
        // y = 624 x 272 to 416, so it meets the outer ends of both bars.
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
            // The array starts as zeros, so skipped pixels stay fully transparent; the skip also
            // keeps mix from dividing by zero.
            if (covered == 0) continue;
            // Averages over the covered points only, since coverage goes into alpha and must not
            // darken the colour too. With 8 points covered, 4 of them in the letter, base 58 gives
            // (58 * 4 + 255 * 4) / 8 = 156, and alpha is 255 * 8 / 16 = 127.
            auto mix = [&](int base) { return (base * (covered - letter) + 0xFF * letter) / covered; };
            std::uint32_t alpha = static_cast<std::uint32_t>(0xFF * covered / (sub * sub));
            pixels[static_cast<std::size_t>(row) * icon_side + static_cast<std::size_t>(column)] =
                alpha << 24 | static_cast<std::uint32_t>(mix(red)) << 16 | static_cast<std::uint32_t>(mix(green)) << 8 |
                static_cast<std::uint32_t>(mix(blue));
        }
    }
    return pixels;
}
