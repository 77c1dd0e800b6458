// zabrik-onefile build --splash: the image check's acceptances and
// refusals (PNG by its chunks and a full inflation, BMP by its headers and
// rows), the options' refusals, and the resource the build writes.
#include "settings/splash_resource.h"
#include "tools/image/executable_resources.h"
#include "tools/image/launcher_kit.h"
#include "tools/image/pe_image.h"
#include "tools/image/splash_image.h"
#include "tests/support/pe_fixture.h"
#include "tests/support/tool_test_support.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>

namespace {

void append_be(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(value >> shift & 0xFF);
}

void append_le32(std::string& out, std::uint32_t value, int count = 4) {
    for (int i = 0; i < count; ++i) out += static_cast<char>(value >> (8 * i) & 0xFF);
}

std::string png_chunk(const std::string& type, const std::string& data) {
    std::string chunk;
    append_be(chunk, static_cast<std::uint32_t>(data.size()));
    std::string body = type + data;
    chunk += body;
    append_be(chunk, static_cast<std::uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(body.data()),
                                                      static_cast<uInt>(body.size()))));
    return chunk;
}

std::string png_header(std::uint32_t width, std::uint32_t height, int depth, int colour, int interlace = 0) {
    std::string data;
    append_be(data, width);
    append_be(data, height);
    data += {static_cast<char>(depth), static_cast<char>(colour), 0, 0, static_cast<char>(interlace)};
    return png_chunk("IHDR", data);
}

std::string deflated(const std::string& raw) {
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string out(size, '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
             static_cast<uLong>(raw.size()));
    out.resize(size);
    return out;
}

// The rows of an RGBA image of 8 bits a channel, each with filter byte filter.
std::string rgba_rows(std::uint32_t width, std::uint32_t height, char filter = 0) {
    std::string raw;
    for (std::uint32_t y = 0; y < height; ++y) raw += filter + std::string(width * 4, '\x7F');
    return raw;
}

const std::string signature("\x89PNG\r\n\x1a\n", 8);

std::string png(std::uint32_t width, std::uint32_t height, const std::string& raw, const std::string& extra = "") {
    return signature + png_header(width, height, 8, 6) + extra + png_chunk("IDAT", deflated(raw)) +
           png_chunk("IEND", "");
}

std::string bmp(std::int32_t width, std::int32_t height, int bits, int compression = 0, int header = 40,
                std::uint32_t colours = 0, std::int64_t cut = 0) {
    std::uint64_t stride = (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(bits) + 31) / 32 * 4;
    std::uint64_t rows = static_cast<std::uint64_t>(height < 0 ? -height : height);
    std::uint32_t palette = bits <= 8 ? 4 * (colours == 0 ? 1u << bits : colours) : 0;
    std::uint32_t masks = compression == 3 && header == 40 ? 12 : 0;
    std::uint32_t offset = 14 + static_cast<std::uint32_t>(header) + masks + palette;
    std::string out = "BM";
    append_le32(out, 0);
    append_le32(out, 0);
    append_le32(out, offset);
    append_le32(out, static_cast<std::uint32_t>(header));
    append_le32(out, static_cast<std::uint32_t>(width));
    append_le32(out, static_cast<std::uint32_t>(height));
    append_le32(out, 1, 2);
    append_le32(out, static_cast<std::uint32_t>(bits), 2);
    append_le32(out, static_cast<std::uint32_t>(compression));
    append_le32(out, 0);
    append_le32(out, 0);
    append_le32(out, 0);
    append_le32(out, colours);
    append_le32(out, 0);
    out.resize(offset, '\0');
    out += std::string(stride * rows, '\x40');
    out.resize(out.size() - static_cast<std::size_t>(cut));
    return out;
}

TEST(SplashImage, TakesWholePngAndBmpImagesAndTellsTheirSize) {
    struct accepted {
        const char* name;
        std::string bytes;
        std::uint32_t width, height;
    } cases[] = {
        {"PNG, RGBA", png(3, 2, rgba_rows(3, 2)), 3, 2},
        {"PNG, a palette of 1 bit", signature + png_header(9, 2, 1, 3) + png_chunk("PLTE", std::string(6, '\0')) +
                                        png_chunk("IDAT", deflated(std::string("\0\xFF\x80\0\0\0", 6))) +
                                        png_chunk("IEND", ""),
         9, 2},
        {"PNG, interlaced", signature + png_header(3, 3, 8, 6, 1) +
                                // Adam7 of 3 x 3: passes 1 and 4 have a row of one pixel, 5 one of two,
                                // 6 two of one, 7 one of three; each row a filter byte and 4 bytes a pixel.
                                png_chunk("IDAT", deflated(std::string(1 + 4, '\0') + std::string(1 + 4, '\0') +
                                                           std::string(1 + 4 * 2, '\0') +
                                                           std::string(2 * (1 + 4), '\0') +
                                                           std::string(1 * (1 + 4 * 3), '\0'))) +
                                png_chunk("IEND", ""),
         3, 3},
        {"PNG with an ancillary chunk", png(1, 1, rgba_rows(1, 1), png_chunk("tEXt", "Title\0splash")), 1, 1},
        {"BMP, 32 bits", bmp(5, 4, 32), 5, 4},
        {"BMP, 24 bits, top-down", bmp(5, -4, 24), 5, 4},
        {"BMP, 8 bits with 16 colours", bmp(7, 3, 8, 0, 40, 16), 7, 3},
        {"BMP, 32 bits with bit fields and a V5 header", bmp(2, 2, 32, 3, 124), 2, 2},
        {"the largest side", bmp(static_cast<std::int32_t>(max_splash_side), 1, 24), max_splash_side, 1},
    };
    for (const accepted& c : cases) {
        splash_image_size size{};
        EXPECT_EQ(message_of([&] { size = check_splash_image(c.bytes, "s.img"); }), "(no error)") << c.name;
        EXPECT_EQ(size.width, c.width) << c.name;
        EXPECT_EQ(size.height, c.height) << c.name;
    }
}

TEST(SplashImage, RefusesWhatIsNoWholeImageWithOneLine) {
    std::string good = png(3, 2, rgba_rows(3, 2));
    std::string bad_crc = good;
    bad_crc[signature.size() + 8 + 13] ^= 1;  // IHDR's checksum
    const std::string where = "the splash 's.img' ";
    struct refused {
        const char* name;
        std::string bytes;
        std::string message;
    } cases[] = {
        {"text", "hello, world", where + "is neither a PNG nor a BMP image"},
        {"an icon file", std::string("\0\0\1\0\1\0", 6), where + "is neither a PNG nor a BMP image"},
        {"a PNG cut short", good.substr(0, good.size() - 5), where + "is a damaged PNG image: it ends inside a chunk"},
        {"a PNG's checksum", bad_crc, where + "is a damaged PNG image: the checksum of its chunk IHDR is wrong"},
        {"no header first", signature + png_chunk("IDAT", deflated(rgba_rows(1, 1))) + png_chunk("IEND", ""),
         where + "is a damaged PNG image: it does not begin with its header"},
        {"depth and colour", signature + png_header(1, 1, 4, 6) + png_chunk("IEND", ""),
         where + "is a damaged PNG image: its colour type and bit depth are no pair that PNG knows"},
        {"too wide", signature + png_header(max_splash_side + 1, 1, 8, 6) + png_chunk("IEND", ""),
         where + "is 8193 x 1 pixels: a splash has 1 to 8192 on a side"},
        {"no pixels", bmp(0, 3, 24), where + "is 0 x 3 pixels: a splash has 1 to 8192 on a side"},
        {"no palette", signature + png_header(1, 1, 8, 3) + png_chunk("IDAT", deflated(std::string(2, '\0'))) +
                           png_chunk("IEND", ""),
         where + "is a damaged PNG image: its palette is missing"},
        {"a row short", png(3, 2, rgba_rows(3, 2).substr(0, 2 * 13 - 1)),
         where + "is a damaged PNG image: its image data ends before its last row"},
        {"a row too many", png(3, 2, rgba_rows(3, 3)), where + "is a damaged PNG image: its image data holds more than its rows"},
        {"an unknown filter", png(3, 2, rgba_rows(3, 2, 5)),
         where + "is a damaged PNG image: a row of its image data names an unknown filter"},
        {"data that is no zlib stream", signature + png_header(1, 1, 8, 6) + png_chunk("IDAT", "not zlib") +
                                            png_chunk("IEND", ""),
         where + "is a damaged PNG image: its image data is no whole zlib stream"},
        {"an unknown critical chunk", png(1, 1, rgba_rows(1, 1), png_chunk("ABCD", "")),
         where + "is a damaged PNG image: it has a critical chunk ABCD that PNG does not define"},
        {"bytes after its end", good + "x", where + "is a damaged PNG image: bytes follow its end"},
        {"a BMP cut short", bmp(5, 4, 24, 0, 40, 0, 1), where + "is a damaged BMP image: its rows run past the end of the file"},
        {"a run-length BMP", bmp(4, 4, 8, 1), where + "is a BMP image of 8 bits a pixel with compression 1: a splash takes "
                                                      "1, 4, 8, 24 or 32 uncompressed, or 16 or 32 with bit fields"},
        {"an OS/2 BMP header", bmp(4, 4, 24, 0, 12) , where + "is a BMP image with a header of 12 bytes: a splash takes one of 40, 108 or 124"},
        {"a palette too large", bmp(4, 4, 4, 0, 40, 17), where + "is a damaged BMP image: its palette has more colours than its pixels can name"},
        {"a BMP higher than a screen", bmp(1, -9000, 24), where + "is 1 x 9000 pixels: a splash has 1 to 8192 on a side"},
    };
    for (const refused& c : cases) EXPECT_EQ(message_of([&] { check_splash_image(c.bytes, "s.img"); }), c.message) << c.name;
}

struct splash_build : ::testing::Test {
    scratch_directory scratch;
    splash_build() { scratch.write("app/app.dll", module_image()); }
    std::vector<std::string> arguments(std::vector<std::string> extra) {
        std::vector<std::string> all = {"build", "--app-dir", scratch.at("app"), "--module", "app.dll",
                                        "-o", scratch.at("out.exe")};
        all.insert(all.end(), extra.begin(), extra.end());
        return all;
    }
};

TEST_F(splash_build, RefusesBadOptionsAndImagesBeforeWritingAnything) {
    std::string image = scratch.write("s.png", png(3, 2, rgba_rows(3, 2)));
    std::string text = scratch.write("s.txt", "not an image");
    struct refused {
        std::vector<std::string> extra;
        int status;
        std::string line;
    } cases[] = {
        {{"--splash-timeout", "5"}, 2, "zabrik-onefile: --splash-timeout needs --splash\n"},
        {{"--splash", image, "--splash-timeout", "0"}, 2,
         "zabrik-onefile: --splash-timeout is a whole number of seconds from 1 to 3600, not '0'\n"},
        {{"--splash", image, "--splash-timeout", "3601"}, 2,
         "zabrik-onefile: --splash-timeout is a whole number of seconds from 1 to 3600, not '3601'\n"},
        {{"--splash", image, "--splash-timeout", "1.5"}, 2,
         "zabrik-onefile: --splash-timeout is a whole number of seconds from 1 to 3600, not '1.5'\n"},
        {{"--splash", image, "--subsystem", "console"}, 2,
         "zabrik-onefile: --splash needs --subsystem windows: a console program that shows a window no longer gets "
         "log-off and shut-down events\n"},
        {{"--splash", text}, 1, "zabrik-onefile: the splash '" + text + "' is neither a PNG nor a BMP image\n"},
        {{"--splash", scratch.at("missing.png")}, 1,
         "zabrik-onefile: cannot open the splash '" + scratch.at("missing.png") + "': No such file or directory\n"},
        {{"--splash", scratch.at("app")}, 1,
         "zabrik-onefile: cannot use the splash '" + scratch.at("app") + "': it is a directory\n"},
    };
    for (const refused& c : cases) {
        tool_run run = run_tool(arguments(c.extra));
        EXPECT_EQ(run.status, c.status) << c.line;
        EXPECT_EQ(run.err, c.line);
        EXPECT_FALSE(std::filesystem::exists(scratch.at("out.exe"))) << c.line;
    }
}

TEST(SplashResource, CarriesTheMarkerTheTimeoutInMillisecondsAndTheImageByteForByte) {
    std::string image = png(3, 2, rgba_rows(3, 2));
    std::string resource = encode_splash_resource(image, 45);
    ASSERT_EQ(resource.size(), splash_image_offset + image.size());
    EXPECT_EQ(resource.substr(0, 4), std::string(splash_resource_marker, 4));
    EXPECT_EQ(le(resource, splash_timeout_offset, 4), 45000u);
    EXPECT_EQ(resource.substr(splash_image_offset), image);
}

}  // namespace
