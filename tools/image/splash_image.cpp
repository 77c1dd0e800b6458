// Checking a splash image: PNG by its chunks and a full inflation of its
// image data with zlib, BMP by its headers and the extent of its rows.
#include "tools/image/splash_image.h"

#include "settings/splash_resource.h"
#include "tools/system/little_endian.h"
#include "tools/system/text_encoding.h"
#include "tools/system/tool_error.h"
#include "tools/system/tool_platform.h"

#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

const char png_signature[] = "\x89PNG\r\n\x1a\n";
constexpr std::size_t png_signature_size = 8;

std::uint32_t read_be32(const std::string& bytes, std::size_t offset) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<std::uint8_t>(bytes[offset + i]);
    return value;
}

void check_side_lengths(std::uint64_t width, std::uint64_t height, const std::string& shown) {
    if (width == 0 || height == 0 || width > max_splash_side || height > max_splash_side)
        throw tool_error(shown + " is " + std::to_string(width) + " x " + std::to_string(height) +
                         " pixels: a splash has 1 to " + std::to_string(max_splash_side) + " on a side");
}

// The bytes of each row of the image data, filter byte included, in order:
// one pass, or Adam7's seven passes of an interlaced image.
std::vector<std::pair<std::uint64_t, std::uint64_t>> png_row_layout(std::uint64_t width, std::uint64_t height,
                                                                    std::uint64_t bits_per_pixel, bool interlaced) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> passes;  // (rows, bytes a row)
    auto row_bytes = [&](std::uint64_t pixels) { return 1 + (pixels * bits_per_pixel + 7) / 8; };
    if (!interlaced) {
        passes.push_back({height, row_bytes(width)});
        return passes;
    }
    const int start_x[7] = {0, 4, 0, 2, 0, 1, 0}, step_x[7] = {8, 8, 4, 4, 2, 2, 1};
    const int start_y[7] = {0, 0, 4, 0, 2, 0, 1}, step_y[7] = {8, 8, 8, 4, 4, 2, 2};
    for (int pass = 0; pass < 7; ++pass) {
        std::uint64_t columns = width > std::uint64_t(start_x[pass]) ? (width - start_x[pass] + step_x[pass] - 1) / step_x[pass] : 0;
        std::uint64_t rows = height > std::uint64_t(start_y[pass]) ? (height - start_y[pass] + step_y[pass] - 1) / step_y[pass] : 0;
        if (columns > 0 && rows > 0) passes.push_back({rows, row_bytes(columns)});
    }
    return passes;
}

splash_image_size check_png(const std::string& bytes, const std::string& shown) {
    auto damaged = [&](const std::string& why) { return tool_error(shown + " is a damaged PNG image: " + why); };
    std::size_t at = png_signature_size;
    bool header_seen = false, palette_seen = false, data_seen = false, data_ended = false, end_seen = false;
    std::uint32_t width = 0, height = 0;
    std::uint8_t depth = 0, colour = 0, interlace = 0;
    std::string compressed;
    while (!end_seen) {
        if (bytes.size() - at < 12) throw damaged("it ends inside a chunk");
        std::uint32_t length = read_be32(bytes, at);
        if (length > 0x7FFFFFFFu || bytes.size() - at - 12 < length) throw damaged("a chunk runs past the end of the file");
        std::string type = bytes.substr(at + 4, 4);
        for (char c : type)
            if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) throw damaged("a chunk has no type");
        auto crc = crc32(0L, reinterpret_cast<const Bytef*>(bytes.data() + at + 4), length + 4);
        if (crc != read_be32(bytes, at + 8 + length)) throw damaged("the checksum of its chunk " + type + " is wrong");
        std::size_t data = at + 8;
        at += 12 + std::size_t{length};
        if (!header_seen && type != "IHDR") throw damaged("it does not begin with its header");
        if (type == "IHDR") {
            if (header_seen || length != 13) throw damaged("its header is not one of 13 bytes");
            header_seen = true;
            width = read_be32(bytes, data);
            height = read_be32(bytes, data + 4);
            depth = static_cast<std::uint8_t>(bytes[data + 8]);
            colour = static_cast<std::uint8_t>(bytes[data + 9]);
            interlace = static_cast<std::uint8_t>(bytes[data + 12]);
            bool depth_fits = (colour == 0 && (depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16)) ||
                              (colour == 3 && (depth == 1 || depth == 2 || depth == 4 || depth == 8)) ||
                              ((colour == 2 || colour == 4 || colour == 6) && (depth == 8 || depth == 16));
            if (!depth_fits) throw damaged("its colour type and bit depth are no pair that PNG knows");
            if (bytes[data + 10] != 0 || bytes[data + 11] != 0 || interlace > 1)
                throw damaged("its header names an unknown compression, filter or interlace method");
            check_side_lengths(width, height, shown);
        } else if (type == "PLTE") {
            if (data_seen || length == 0 || length % 3 != 0 || length / 3 > 256) throw damaged("its palette is malformed");
            palette_seen = true;
        } else if (type == "IDAT") {
            if (data_ended) throw damaged("its image data is split by other chunks");
            data_seen = true;
            compressed.append(bytes, data, length);
        } else if (type == "IEND") {
            end_seen = true;
        } else if (type[0] >= 'A' && type[0] <= 'Z') {
            throw damaged("it has a critical chunk " + type + " that PNG does not define");
        }
        if (data_seen && type != "IDAT") data_ended = true;
    }
    if (at != bytes.size()) throw damaged("bytes follow its end");
    if (!data_seen) throw damaged("it has no image data");
    if (colour == 3 && !palette_seen) throw damaged("its palette is missing");

    const int channels[7] = {1, 0, 3, 1, 2, 0, 4};
    std::uint64_t bits_per_pixel = std::uint64_t{depth} * channels[colour];
    // Inflates the whole stream and checks each row's filter byte.
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) throw tool_error("cannot check " + shown + ": zlib cannot start");
    stream.next_in = reinterpret_cast<Bytef*>(compressed.data());
    stream.avail_in = static_cast<uInt>(compressed.size());
    std::vector<std::pair<std::uint64_t, std::uint64_t>> passes = png_row_layout(width, height, bits_per_pixel, interlace == 1);
    std::size_t pass = 0;
    std::uint64_t row = 0, in_row = 0;
    unsigned char chunk[16384];
    int status = Z_OK;
    bool bad_filter = false, too_much = false;
    while (status == Z_OK && !bad_filter && !too_much) {
        stream.next_out = chunk;
        stream.avail_out = sizeof chunk;
        status = inflate(&stream, Z_NO_FLUSH);
        std::size_t produced = sizeof chunk - stream.avail_out;
        for (std::size_t i = 0; i < produced; ++i) {
            if (pass == passes.size()) {
                too_much = true;
                break;
            }
            if (in_row == 0 && chunk[i] > 4) bad_filter = true;
            if (++in_row == passes[pass].second) {
                in_row = 0;
                if (++row == passes[pass].first) row = 0, ++pass;
            }
        }
        if (status == Z_BUF_ERROR && stream.avail_in == 0) break;
    }
    inflateEnd(&stream);
    if (bad_filter) throw damaged("a row of its image data names an unknown filter");
    if (too_much) throw damaged("its image data holds more than its rows");
    if (status != Z_STREAM_END) throw damaged("its image data is no whole zlib stream");
    if (pass != passes.size()) throw damaged("its image data ends before its last row");
    return {width, height};
}

splash_image_size check_bmp(const std::string& bytes, const std::string& shown) {
    auto damaged = [&](const std::string& why) { return tool_error(shown + " is a damaged BMP image: " + why); };
    if (bytes.size() < 14 + 40) throw damaged("it ends inside its headers");
    std::uint32_t data_offset = read_le(bytes, 10, 4);
    std::uint32_t header_size = read_le(bytes, 14, 4);
    if (header_size != 40 && header_size != 108 && header_size != 124)
        throw tool_error(shown + " is a BMP image with a header of " + std::to_string(header_size) +
                         " bytes: a splash takes one of 40, 108 or 124");
    if (bytes.size() < 14 + std::uint64_t{header_size}) throw damaged("it ends inside its headers");
    std::int32_t width = static_cast<std::int32_t>(read_le(bytes, 18, 4));
    std::int32_t height = static_cast<std::int32_t>(read_le(bytes, 22, 4));
    std::uint32_t planes = read_le(bytes, 26, 2);
    std::uint32_t bits = read_le(bytes, 28, 2);
    std::uint32_t compression = read_le(bytes, 30, 4);
    std::uint32_t colours_used = read_le(bytes, 46, 4);
    std::int64_t rows = height < 0 ? -std::int64_t{height} : height;
    check_side_lengths(width < 0 ? 0 : static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(rows), shown);
    if (planes != 1) throw damaged("it has " + std::to_string(planes) + " planes, not 1");
    bool plain = compression == 0 && (bits == 1 || bits == 4 || bits == 8 || bits == 24 || bits == 32);
    bool bit_fields = compression == 3 && (bits == 16 || bits == 32);
    if (!plain && !bit_fields)
        throw tool_error(shown + " is a BMP image of " + std::to_string(bits) + " bits a pixel with compression " +
                         std::to_string(compression) +
                         ": a splash takes 1, 4, 8, 24 or 32 uncompressed, or 16 or 32 with bit fields");
    std::uint64_t tables = 14 + std::uint64_t{header_size};
    if (bit_fields && header_size == 40) tables += 12;  // the three masks after the short header
    if (bits <= 8) {
        std::uint64_t most = std::uint64_t{1} << bits;
        std::uint64_t count = colours_used == 0 ? most : colours_used;
        if (count > most) throw damaged("its palette has more colours than its pixels can name");
        tables += 4 * count;
    }
    if (data_offset < tables || data_offset > bytes.size()) throw damaged("its pixels do not follow its headers");
    std::uint64_t stride = (static_cast<std::uint64_t>(width) * bits + 31) / 32 * 4;
    if (bytes.size() - data_offset < stride * static_cast<std::uint64_t>(rows))
        throw damaged("its rows run past the end of the file");
    return {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(rows)};
}

}  // namespace

splash_image_size check_splash_image(const std::string& bytes, const std::string& shown_name) {
    std::string shown = "the splash '" + printable_text(shown_name) + "'";
    if (bytes.size() >= png_signature_size && bytes.compare(0, png_signature_size, png_signature, png_signature_size) == 0)
        return check_png(bytes, shown);
    if (bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M') return check_bmp(bytes, shown);
    throw tool_error(shown + " is neither a PNG nor a BMP image");
}

std::string read_splash_image(const std::filesystem::path& path) {
    std::string shown = "the splash '" + printable_text(path_utf8(path)) + "'";
    std::error_code ignored;
    if (std::filesystem::is_directory(path, ignored)) throw tool_error("cannot use " + shown + ": it is a directory");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw tool_error("cannot open " + shown + ": " + std::strerror(errno));
    // More than any image of max_splash_side a side needs, even as 32-bit BMP.
    constexpr std::uint64_t most_bytes = 4ull * max_splash_side * max_splash_side + 65536;
    std::string bytes;
    char block[65536];
    while (in.read(block, sizeof block) || in.gcount() > 0) {
        bytes.append(block, static_cast<std::size_t>(in.gcount()));
        if (bytes.size() > most_bytes) throw tool_error(shown + " is larger than any splash image can be");
    }
    if (in.bad()) throw tool_error("cannot read " + shown);
    check_splash_image(bytes, path_utf8(path));
    return bytes;
}

std::string encode_splash_resource(const std::string& image, std::uint32_t timeout_seconds) {
    std::string resource(splash_resource_marker, sizeof splash_resource_marker);
    append_le(resource, std::uint64_t{timeout_seconds} * 1000, 4);
    resource += image;
    return resource;
}
