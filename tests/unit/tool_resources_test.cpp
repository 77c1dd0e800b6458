// The executable's resources as zabrik-onefile encodes them: the version
// block walked node by node, the icon group, the manifest, the .res
// container, the icon files, and the generated build settings source.
#include "tools/image/image_settings.h"
#include "tools/image/executable_resources.h"
#include "tools/image/icon_file.h"
#include "tools/system/tool_error.h"
#include "tests/support/tool_test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <iterator>
#include <sstream>

namespace {

// One node of a version block as the Windows version API reads it.
struct version_node {
    std::size_t length = 0;
    std::size_t value_length = 0;
    std::size_t type = 0;
    std::u16string key;
    std::string value;  // value_length units of text (type 1) or bytes (type 0)
    std::vector<version_node> children;
};

version_node parse_node(const std::string& block, std::size_t offset) {
    version_node node;
    node.length = le(block, offset, 2);
    node.value_length = le(block, offset + 2, 2);
    node.type = le(block, offset + 4, 2);
    EXPECT_LE(offset + node.length, block.size());
    std::size_t at = offset + 6;
    for (; le(block, at, 2) != 0; at += 2) node.key += static_cast<char16_t>(le(block, at, 2));
    at = (at + 2 + 3) / 4 * 4;
    std::size_t value_bytes = node.type == 1 ? 2 * node.value_length : node.value_length;
    node.value = block.substr(at, value_bytes);
    at = (at + value_bytes + 3) / 4 * 4;
    while (at < offset + node.length) {
        node.children.push_back(parse_node(block, at));
        at = (at + node.children.back().length + 3) / 4 * 4;
    }
    EXPECT_EQ(at, (offset + node.length + 3) / 4 * 4) << "children end where the node's length says";
    return node;
}

std::u16string text_value(const version_node& node) {
    std::u16string text;
    for (std::size_t i = 0; i + 1 < node.value.size(); i += 2) text += static_cast<char16_t>(le(node.value, i, 2));
    EXPECT_FALSE(text.empty() && node.value_length == 0);
    EXPECT_EQ(text.back(), u'\0') << "string values carry their terminator";
    text.pop_back();
    return text;
}

TEST(ToolResources, VersionBlockHoldsTheFixedFieldsAndTheEightStringsInOrder) {
    version_texts texts{{2, 10, 300, 65535}, u"Z\u00e4brik & Co", u"Pr\u00fcf \U0001D11E", u""};
    std::string block = encode_version_block(texts);
    version_node root = parse_node(block, 0);
    EXPECT_EQ(root.length, block.size());
    EXPECT_EQ(root.key, u"VS_VERSION_INFO");
    EXPECT_EQ(root.type, 0u);
    ASSERT_EQ(root.value_length, 52u);
    const std::vector<std::uint32_t> fixed = {0xFEEF04BD, 0x00010000, 0x0002000A, 0x012CFFFF, 0x0002000A, 0x012CFFFF,
                                              0x3F,       0,          0x4,        0x1,        0,          0, 0};
    for (std::size_t i = 0; i < fixed.size(); ++i) EXPECT_EQ(le(root.value, 4 * i, 4), fixed[i]) << "field " << i;

    ASSERT_EQ(root.children.size(), 2u);
    const version_node& string_info = root.children[0];
    EXPECT_EQ(string_info.key, u"StringFileInfo");
    ASSERT_EQ(string_info.children.size(), 1u);
    const version_node& table = string_info.children[0];
    EXPECT_EQ(table.key, u"080404B0");
    std::vector<std::pair<std::u16string, std::u16string>> want = {
        {u"CompanyName", texts.company},          {u"ProductName", texts.product},
        {u"FileDescription", texts.product},      {u"LegalCopyright", u""},
        {u"ProductVersion", u"2.10.300.65535"},   {u"FileVersion", u"2.10.300.65535"},
        {u"OriginalFilename", texts.product + u".exe"}, {u"InternalName", texts.product}};
    ASSERT_EQ(table.children.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        const version_node& entry = table.children[i];
        EXPECT_EQ(entry.key, want[i].first);
        EXPECT_EQ(entry.type, 1u);
        EXPECT_EQ(entry.value_length, want[i].second.size() + 1) << "units with the terminator";
        EXPECT_EQ(text_value(entry), want[i].second);
    }

    const version_node& variable_info = root.children[1];
    EXPECT_EQ(variable_info.key, u"VarFileInfo");
    ASSERT_EQ(variable_info.children.size(), 1u);
    const version_node& translation = variable_info.children[0];
    EXPECT_EQ(translation.key, u"Translation");
    EXPECT_EQ(translation.type, 0u);
    EXPECT_EQ(translation.value, std::string("\x04\x08\xb0\x04", 4));
}

TEST(ToolResources, VersionTextsTooLongForTheBlockAreRefused) {
    // The product stands in four strings, so 9000 units of it need some 72,000 bytes.
    version_texts texts{{6, 1, 0, 0}, u"c", std::u16string(9000, u'p'), u""};
    EXPECT_NE(message_of([&] { encode_version_block(texts); }).find("too long"), std::string::npos);
    texts.product = std::u16string(7000, u'p');
    EXPECT_EQ(message_of([&] { encode_version_block(texts); }), "(no error)");
}

TEST(ToolResources, IconGroupNamesOneImageOfResourceId1) {
    std::string group = encode_icon_group();
    EXPECT_EQ(group, std::string("\0\0\1\0\1\0\x80\x80\0\0\1\0\x20\0\x28\x08\x01\0\1\0", 20));
}

TEST(ToolResources, ManifestIsOneLineWithTheEscapedAssemblyName) {
    std::string manifest = application_manifest("A&B<\"C'>");
    EXPECT_EQ(manifest.find('\n'), std::string::npos);
    EXPECT_EQ(manifest.rfind("<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">", 0), 0u);
    EXPECT_NE(manifest.find("<assemblyIdentity type=\"win32\" name=\"A&amp;B&lt;&quot;C&apos;&gt;\" version=\"1.0.0.0\"/>"),
              std::string::npos);
    for (const char* id : {"e2011457-1546-43c5-a5fe-008deee3d3f0", "35138b9a-5d96-4fbd-8e2d-a2440225f93a",
                           "4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38", "1f676c76-80e1-4239-95bb-83d0f6d0da78",
                           "8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a"})
        EXPECT_NE(manifest.find(std::string("<supportedOS Id=\"{") + id + "}\"/>"), std::string::npos) << id;
    EXPECT_NE(manifest.find("<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true"
                            "</longPathAware>"),
              std::string::npos);
    EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\" processorArchitecture=\"*\" "
                            "publicKeyToken=\"6595b64144ccf1df\" language=\"*\""),
              std::string::npos);
    EXPECT_NE(manifest.find("<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>"), std::string::npos);
    EXPECT_EQ(manifest.find("<?xml"), std::string::npos);
    EXPECT_EQ(manifest.substr(manifest.size() - 11), "</assembly>");
}

TEST(ToolResources, TheCommittedDefaultIconIsTheDrawingAndUsable) {
    std::string committed = read_file(std::string(ZABRIK_SOURCE_DIR) + "/resources/default.ico");
    EXPECT_EQ(committed, encode_icon_file(draw_default_icon()))
        << "resources/default.ico differs from its drawing; run make_default_icon resources/default.ico";
    std::string image = select_icon_image(committed, "default.ico");
    EXPECT_EQ(image.size(), icon_image_size);
    EXPECT_EQ(image, committed.substr(22));
}

TEST(ToolResources, IconFilesEncodeBottomUpRowsAndMaskTheTransparentPixels) {
    icon_pixels pixels{};
    pixels[0] = 0xFF112233;                       // top left, opaque
    pixels[127 * icon_side + 1] = 0x80AABBCC;     // bottom row, half transparent
    std::string file = encode_icon_file(pixels);
    ASSERT_EQ(file.size(), 22u + icon_image_size);
    std::string image = file.substr(22);
    // The bottom row comes first.
    EXPECT_EQ(le(image, 40 + 4, 4), 0x80AABBCCu);
    EXPECT_EQ(le(image, 40 + 127 * 512, 4), 0xFF112233u);
    std::size_t mask = 40 + 128 * 512;
    EXPECT_EQ(static_cast<std::uint8_t>(image[mask]), 0xBFu) << "bottom row: pixel 1 shows, the rest are masked";
    EXPECT_EQ(static_cast<std::uint8_t>(image[mask + 127 * 16]), 0x7Fu) << "top row: pixel 0 shows";
    EXPECT_EQ(static_cast<std::uint8_t>(image[mask + 127 * 16 + 1]), 0xFFu);
}

TEST(ToolResources, OnlyA128By128BitmapOf32BitsIsTakenFromAnIconFile) {
    const std::string good = encode_icon_file(draw_default_icon());
    const std::string image = good.substr(22);
    // Another directory: a 16 x 16 entry first, then the good image.
    auto two_images = [&](const std::string& first_image, char width) {
        std::string file("\0\0\1\0\2\0", 6);
        auto entry = [](char side, std::uint32_t size, std::uint32_t offset) {
            std::string e{side, side, 0, 0, 1, 0, 32, 0};
            for (int i = 0; i < 4; ++i) e += static_cast<char>(size >> (8 * i));
            for (int i = 0; i < 4; ++i) e += static_cast<char>(offset >> (8 * i));
            return e;
        };
        file += entry(width, static_cast<std::uint32_t>(first_image.size()), 38);
        file += entry(static_cast<char>(128), icon_image_size, static_cast<std::uint32_t>(38 + first_image.size()));
        return file + first_image + image;
    };
    EXPECT_EQ(select_icon_image(two_images(std::string(100, 'x'), 16), "two.ico"), image);

    auto patched = [&](std::size_t offset, char value) {
        std::string file = good;
        file[offset] = value;
        return file;
    };
    struct row {
        const char* what;
        std::string file;
        const char* message;
    };
    const std::vector<row> rows = {
        {"not an icon", "GIF89a", "is not an .ico file"},
        {"a cursor", patched(2, 2), "is not an .ico file"},
        {"cut directory", good.substr(0, 10), "ends inside its directory"},
        {"cut image", good.substr(0, 1000), "runs past the end"},
        {"listed as 64 wide", patched(6, 64), "holds no 128 x 128"},
        {"24 bits per pixel", patched(22 + 14, 24), "holds no 128 x 128"},
        {"header of 108 bytes", patched(22, 108), "holds no 128 x 128"},
        {"compressed", patched(22 + 16, 3), "holds no 128 x 128"},
        {"PNG image", good.substr(0, 22) + "\x89PNG\r\n\x1a\n" + image.substr(8), "holds no 128 x 128"},
    };
    for (const row& r : rows) {
        std::string message = message_of([&] { select_icon_image(r.file, "my.ico"); });
        EXPECT_NE(message.find(r.message), std::string::npos) << r.what << ": got " << message;
        EXPECT_NE(message.find("'my.ico'"), std::string::npos) << r.what;
    }
}

TEST(ToolResources, TheSettingsBlockHoldsEachSettingInItsRoomAsUtf16) {
    std::u16string company = u"Quote\" back\\ \u00e4 \U0001D11E";
    std::string block = encode_settings_block({u"{TEMP}\\x_{PID}", company, u"P", u"1.2.3.4"});
    ASSERT_EQ(block.size(), settings_block_size);
    EXPECT_EQ(block.substr(0, 8), "ZBKSET01");
    struct field {
        std::size_t at, capacity;
        std::u16string text;
    };
    std::size_t at = 8;
    for (std::uint32_t capacity : {4096u, 1024u, 1024u, 24u}) {
        EXPECT_EQ(le(block, at, 4), capacity);
        at += 4;
    }
    for (const field& f : {field{24, 4096, u"{TEMP}\\x_{PID}"}, field{24 + 8192, 1024, company},
                           field{24 + 8192 + 2048, 1024, u"P"}, field{24 + 8192 + 4096, 24, u"1.2.3.4"}}) {
        std::u16string got;
        for (std::size_t i = 0; i < f.text.size(); ++i) got += static_cast<char16_t>(le(block, f.at + 2 * i, 2));
        EXPECT_EQ(got, f.text);
        EXPECT_EQ(block.substr(f.at + 2 * f.text.size(), 2 * (f.capacity - f.text.size())),
                  std::string(2 * (f.capacity - f.text.size()), '\0'));
    }
    EXPECT_EQ(message_of([&] { check_settings_block(block); }), "(no error)");
    EXPECT_NE(message_of([&] { check_settings_block(block.substr(0, 8) + std::string(16, '\0')); }).find("other room"),
              std::string::npos);
    EXPECT_EQ(message_of([&] { check_setting_length(std::u16string(1023, u'c'), max_company_units, "--company"); }),
              "(no error)");
    EXPECT_EQ(message_of([&] { check_setting_length(std::u16string(1024, u'c'), max_company_units, "--company"); }),
              "the --company text has 1024 UTF-16 code units; the launcher keeps room for 1023");
}

TEST(ToolResources, VersionStringsAreDecimalWithoutLeadingZeros) {
    EXPECT_EQ(version_string({6, 1, 0, 0}), u"6.1.0.0");
    EXPECT_EQ(version_string({65535, 0, 10, 7}), u"65535.0.10.7");
}

}  // namespace
