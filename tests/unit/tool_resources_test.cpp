// The executable's resources as zabrik-onefile encodes them: the version
// block walked node by node, the icon group, the manifest, the .res
// container, the icon files, and the generated build settings source.
#include "tools/image/image_settings.h"
#include "tools/image/executable_resources.h"
#include "tools/image/icon_file.h"
#include "tools/checks/manifest_check.h"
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
    // The length counts bytes and covers the node's header, key, value and children, but not the
    // padding after the node.
    std::size_t length = 0;
    std::size_t value_length = 0;
    std::size_t type = 0;
    std::u16string key;
    std::string value;  // value_length units of text (type 1) or bytes (type 0)
    std::vector<version_node> children;
};

// Reads the node at offset and, by recursion, the nodes inside it. Offsets count from the start of
// the block, and alignment to 4 is measured from there as well.
version_node parse_node(const std::string& block, std::size_t offset) {
    version_node node;
    node.length = le(block, offset, 2);
    node.value_length = le(block, offset + 2, 2);
    node.type = le(block, offset + 4, 2);
    EXPECT_LE(offset + node.length, block.size());
    std::size_t at = offset + 6;
    // The key has no length field; it runs up to a zero unit.
    for (; le(block, at, 2) != 0; at += 2) node.key += static_cast<char16_t>(le(block, at, 2));
    // Steps over the key's terminator and up to the next multiple of 4. The root's key has 15
    // units and ends at 36, so its value starts at 40.
    at = (at + 2 + 3) / 4 * 4;
    // The same field counts UTF-16 units for text and bytes for binary values, so text takes twice
    // the number.
    std::size_t value_bytes = node.type == 1 ? 2 * node.value_length : node.value_length;
    node.value = block.substr(at, value_bytes);
    at = (at + value_bytes + 3) / 4 * 4;
    while (at < offset + node.length) {
        node.children.push_back(parse_node(block, at));
        // A child's length leaves out the padding behind it, so the next child is found by
        // rounding up.
        at = (at + node.children.back().length + 3) / 4 * 4;
    }
    EXPECT_EQ(at, (offset + node.length + 3) / 4 * 4) << "children end where the node's length says";
    return node;
}

// Decodes the value of a text node and drops its terminator. An empty text still has a value of
// one unit, so a value without any content is a failure here.
std::u16string text_value(const version_node& node) {
    std::u16string text;
    for (std::size_t i = 0; i + 1 < node.value.size(); i += 2) text += static_cast<char16_t>(le(node.value, i, 2));
    EXPECT_FALSE(text.empty() && node.value_length == 0);
    EXPECT_EQ(text.back(), u'\0') << "string values carry their terminator";
    text.pop_back();
    return text;
}

TEST(ToolResources, VersionBlockHoldsTheFixedFieldsAndTheEightStringsInOrder) {
    // The four parts differ in size to show any mix-up. In the fixed fields they are packed in
    // pairs: 2 and 10 give 0x0002000A, 300 and 65535 give 0x012CFFFF.
    version_texts texts{{2, 10, 300, 65535}, u"Z\u00e4brik & Co", u"Pr\u00fcf \U0001D11E", u""};
    std::string block = encode_version_block(texts);
    version_node root = parse_node(block, 0);
    EXPECT_EQ(root.length, block.size());
    EXPECT_EQ(root.key, u"VS_VERSION_INFO");
    EXPECT_EQ(root.type, 0u);
    ASSERT_EQ(root.value_length, 52u);
    // Thirteen 32-bit fields, which make up the 52 bytes checked above. The version appears twice,
    // once for the file and once for the product.
    const std::vector<std::uint32_t> fixed = {0xFEEF04BD, 0x00010000, 0x0002000A, 0x012CFFFF, 0x0002000A, 0x012CFFFF,
                                              0x3F,       0,          0x4,        0x1,        0,          0, 0};
    for (std::size_t i = 0; i < fixed.size(); ++i) EXPECT_EQ(le(root.value, 4 * i, 4), fixed[i]) << "field " << i;

    ASSERT_EQ(root.children.size(), 2u);
    const version_node& string_info = root.children[0];
    EXPECT_EQ(string_info.key, u"StringFileInfo");
    ASSERT_EQ(string_info.children.size(), 1u);
    const version_node& table = string_info.children[0];
    EXPECT_EQ(table.key, u"080404B0");
    // The order counts, since the strings are compared by position. The product name also serves
    // as description and internal name and, with .exe added, as original file name.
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
    // The same pair as in the key 080404B0, here as two little-endian words, 0x0804 and 0x04B0.
    EXPECT_EQ(translation.value, std::string("\x04\x08\xb0\x04", 4));
}

TEST(ToolResources, TheLanguageNamesTheStringTableAndTheTranslation) {
    version_texts texts{{1, 0, 0, 0}, u"C", u"P", u""};
    texts.language = 0x040C;
    version_node root = parse_node(encode_version_block(texts), 0);
    ASSERT_EQ(root.children.size(), 2u);
    ASSERT_EQ(root.children[0].children.size(), 1u);
    EXPECT_EQ(root.children[0].children[0].key, u"040C04B0");
    EXPECT_EQ(root.children[0].children[0].children.size(), 8u);
    ASSERT_EQ(root.children[1].children.size(), 1u);
    EXPECT_EQ(root.children[1].children[0].value, std::string("\x0c\x04\xb0\x04", 4));
}

TEST(ToolResources, VersionTextsTooLongForTheBlockAreRefused) {
    // The product stands in four strings, so 9000 units of it need some 72,000 bytes.
    version_texts texts{{6, 1, 0, 0}, u"c", std::u16string(9000, u'p'), u""};
    EXPECT_NE(message_of([&] { encode_version_block(texts); }).find("too long"), std::string::npos);
    // Four times 7000 units take 56,000 bytes, which together with the other strings still fits
    // the 16-bit length of the root node. This shows that the limit applies to the whole block.
    texts.product = std::u16string(7000, u'p');
    EXPECT_EQ(message_of([&] { encode_version_block(texts); }), "(no error)");
}

TEST(ToolResources, TheIconGroupHasAnEntryForEachImageWithConsecutiveIds) {
    std::string group = encode_icon_group({{128, 128, 0, 1, 32, std::string(icon_image_size, 'b')},
                                           {0, 0, 0, 1, 32, std::string(300, 'p')},
                                           {16, 16, 16, 1, 4, std::string(5, 'c')}});
    // After a 6-byte header each entry has 14 bytes: width, height, colours, a reserved byte,
    // planes, bit count, data size and id. The size 0x00010828 is 67,624, a header of 40 bytes,
    // 65,536 of colour and 2,048 of mask. The ids run from 1 without gaps.
    EXPECT_EQ(group, std::string("\0\0\1\0\3\0"
                                 "\x80\x80\0\0\1\0\x20\0\x28\x08\x01\0\1\0"
                                 "\0\0\0\0\1\0\x20\0\x2c\x01\0\0\2\0"
                                 "\x10\x10\x10\0\1\0\4\0\5\0\0\0\3\0",
                                 6 + 3 * 14));
}

TEST(ToolResources, ManifestIsOneLineWithTheEscapedAssemblyName) {
    // The name contains all five characters that XML escapes, so a single comparison covers them.
    std::string manifest = application_manifest("A&B<\"C'>");
    EXPECT_EQ(manifest.find('\n'), std::string::npos);
    // The namespace declaration has to stand at the very start, with nothing before the root
    // element.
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
    // The closing tag has 11 characters, so nothing may follow it, not even a line break.
    EXPECT_EQ(manifest.substr(manifest.size() - 11), "</assembly>");
}

TEST(ToolResources, AUsersManifestNeedsAnAssemblyRootInItsNamespaceClosedAtTheEnd) {
    const std::string ns = "xmlns=\"urn:schemas-microsoft-com:asm.v1\"";
    // The built-in manifest passes, and so do the forms manifest tools write.
    for (const std::string& good : std::vector<std::string>{
             application_manifest("App"),
             "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<!-- mine -->\r\n<assembly " + ns +
                 " manifestVersion='1.0'>\r\n  <description>\xc3\xa4</description>\r\n</assembly>\r\n",
             "<asmv1:assembly manifestVersion=\"1.0\" xmlns:asmv1 = 'urn:schemas-microsoft-com:asm.v1'>"
             "<asmv1:trustInfo/></asmv1:assembly >\n<!-- end -->\n",
             "<assembly\n\t" + ns + "></assembly>",
         })
        EXPECT_EQ(application_manifest_fault(good), std::nullopt) << good;
    struct row {
        const char* what;
        std::string bytes;
        const char* fault;
    };
    // A default namespace does not apply to a prefixed name, so declaring it does not help
    // a:assembly. An unclosed comment swallows the rest of the text, root element included.
    // Closing tags are compared by their full name with the prefix, which is why assemblyx and a
    // missing m: are refused.
    const std::vector<row> rows = {
        {"empty", "", "has no root element <assembly>"},
        {"UTF-16", std::string("\xFF\xFE<\0a\0", 6), "is not UTF-8 text"},
        {"Latin-1", "<assembly " + ns + "><description>\xe4</description></assembly>", "is not UTF-8 text"},
        {"a NUL", "<assembly " + ns + ">" + std::string(1, '\0') + "</assembly>", "is not UTF-8 text"},
        {"another root", "<html " + ns + "></html>", "has no root element <assembly> (its root element is <html>)"},
        {"an unclosed comment first", "<!-- <assembly " + ns + "></assembly>", "has no root element <assembly>"},
        {"text first", "hello <assembly " + ns + "></assembly>", "has no root element <assembly>"},
        {"no namespace", "<assembly manifestVersion=\"1.0\"></assembly>",
         "has its root element <assembly> outside the namespace urn:schemas-microsoft-com:asm.v1 (in none)"},
        {"another namespace", "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v3\"></assembly>",
         "outside the namespace urn:schemas-microsoft-com:asm.v1 (in 'urn:schemas-microsoft-com:asm.v3')"},
        {"the prefix's namespace undeclared", "<a:assembly " + ns + "></a:assembly>", "outside the namespace"},
        {"an unquoted attribute", "<assembly xmlns=urn:schemas-microsoft-com:asm.v1></assembly>",
         "has a malformed start tag <assembly>"},
        {"a start tag cut short", "<assembly " + ns, "has a malformed start tag <assembly>"},
        {"an empty root", "<assembly " + ns + "/>", "has an empty root element <assembly> without a closing tag"},
        {"cut before the closing tag", "<assembly " + ns + "><trustInfo/>", "does not end with the closing tag </assembly>"},
        {"another closing tag", "<assembly " + ns + "></assemblyx>", "does not end with the closing tag </assembly>"},
        {"text after the closing tag", "<assembly " + ns + "></assembly>trailing",
         "does not end with the closing tag </assembly>"},
        {"the closing tag without its prefix", "<m:assembly xmlns:m=\"urn:schemas-microsoft-com:asm.v1\"></assembly>",
         "does not end with the closing tag </m:assembly>"},
    };
    for (const row& r : rows) {
        std::optional<std::string> fault = application_manifest_fault(r.bytes);
        // Ends the test here when no fault is found, since the optional is dereferenced below.
        ASSERT_TRUE(fault) << r.what;
        EXPECT_NE(fault->find(r.fault), std::string::npos) << r.what << ": got " << *fault;
        // The fault must stay on one line, even for input that contains odd bytes.
        EXPECT_EQ(fault->find('\n'), std::string::npos) << r.what;
    }
}

TEST(ToolResources, TheCommittedDefaultIconIsTheDrawingAndUsable) {
    std::string committed = read_file(std::string(ZABRIK_SOURCE_DIR) + "/resources/default.ico");
    // The icon is kept both as a file and as the code that draws it. Comparing all bytes makes a
    // change to one without the other fail.
    EXPECT_EQ(committed, encode_icon_file(draw_default_icon()))
        << "resources/default.ico differs from its drawing; run make_default_icon resources/default.ico";
    std::vector<icon_image> images = parse_icon_file(committed, "default.ico");
    ASSERT_EQ(images.size(), 1u);
    // A file with one image has 6 bytes of header and 16 of directory entry, so the image data
    // begins at 22.
    EXPECT_EQ(images[0].data, committed.substr(22));
    EXPECT_EQ(images[0].width, 128u);
    EXPECT_EQ(images[0].bit_count, 32u);
}

TEST(ToolResources, IconFilesEncodeBottomUpRowsAndMaskTheTransparentPixels) {
    // The empty braces set all pixels to zero, which is fully transparent.
    icon_pixels pixels{};
    pixels[0] = 0xFF112233;                       // top left, opaque
    // Pixels are stored row by row from the top, so the index is row * icon_side + column. The
    // value holds alpha in its highest byte, then red, green and blue.
    pixels[127 * icon_side + 1] = 0x80AABBCC;     // bottom row, half transparent
    std::string file = encode_icon_file(pixels);
    ASSERT_EQ(file.size(), 22u + icon_image_size);
    std::string image = file.substr(22);
    // The bottom row comes first.
    EXPECT_EQ(le(image, 40 + 4, 4), 0x80AABBCCu);
    // A row has 128 * 4 = 512 bytes, and the top row is the last of the 128.
    EXPECT_EQ(le(image, 40 + 127 * 512, 4), 0xFF112233u);
    // The mask follows the colour rows and is stored bottom up too, with one bit for each pixel
    // and 16 bytes for each row.
    std::size_t mask = 40 + 128 * 512;
    // A set bit hides a pixel, and the leftmost pixel is the highest bit. Pixel 1 clears 0x40, so
    // 0xFF becomes 0xBF; an alpha of 0x80 is enough to count as visible.
    EXPECT_EQ(static_cast<std::uint8_t>(image[mask]), 0xBFu) << "bottom row: pixel 1 shows, the rest are masked";
    EXPECT_EQ(static_cast<std::uint8_t>(image[mask + 127 * 16]), 0x7Fu) << "top row: pixel 0 shows";
    // The second byte stands for pixels 8 to 15, which are all transparent.
    EXPECT_EQ(static_cast<std::uint8_t>(image[mask + 127 * 16 + 1]), 0xFFu);
}

// A bitmap image's bytes: its 40-byte header (height counting colour and mask rows), then filler.
std::string bitmap_of(std::uint32_t side, std::uint16_t bit_count, std::size_t size) {
    std::string image;
    // Appends the value with its low byte first; count is 2 or 4 here.
    auto put = [&image](std::uint32_t value, int count) {
        for (int i = 0; i < count; ++i) image += static_cast<char>(value >> (8 * i));
    };
    put(40, 4);
    put(side, 4);
    // Icon bitmaps give twice the real height, because the mask rows are counted along with the
    // colour rows.
    put(2 * side, 4);
    put(1, 2);
    put(bit_count, 2);
    // Real values end after 16 bytes, and the rest of the header is filler like the pixels. A size
    // below 16 would cut into the fields just written.
    image.resize(size, '\x5A');
    return image;
}

TEST(ToolResources, AnIconFileIsTakenWholeBitmapsAndPngAlike) {
    // 16, 32 and 48 bitmaps and a 256 PNG, as icon editors write them; the
    // 32 one's entry gives no planes or bit count, which its header does.
    const std::vector<icon_image> images = {
        {16, 16, 0, 1, 32, bitmap_of(16, 32, 40 + 16 * 16 * 4 + 16 * 4)},
        {32, 32, 0, 0, 0, bitmap_of(32, 8, 40 + 1024 + 32 * 32 + 32 * 4)},
        {48, 48, 0, 1, 32, bitmap_of(48, 32, 40 + 48 * 48 * 4 + 48 * 8)},
        {0, 0, 0, 1, 32, std::string("\x89PNG\r\n\x1a\n", 8) + std::string(500, 'p')},
    };
    std::vector<icon_image> read = parse_icon_file(icon_file_of(images), "app.ico");
    ASSERT_EQ(read.size(), images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        EXPECT_EQ(read[i].data, images[i].data) << "image " << i;
        EXPECT_EQ(read[i].width, images[i].width) << "image " << i;
        EXPECT_EQ(read[i].height, images[i].height) << "image " << i;
    }
    // The directory entry gave 0 for both, so the values come from the bitmap's own header.
    EXPECT_EQ(read[1].planes, 1u);
    EXPECT_EQ(read[1].bit_count, 8u);
    // For the PNG the value of the directory entry is kept.
    EXPECT_EQ(read[3].bit_count, 32u);
    // The group names them all, the PNG among them, as RT_ICON 1 to 4.
    std::string group = encode_icon_group(read);
    ASSERT_EQ(group.size(), 6u + 4 * 14);
    EXPECT_EQ(le(group, 4, 2), 4u);
    for (std::size_t i = 0; i < images.size(); ++i) {
        std::size_t entry = 6 + 14 * i;
        // The cast avoids a sign on the byte. The 256-pixel image keeps its 0 in the group as
        // well.
        EXPECT_EQ(static_cast<std::uint8_t>(group[entry]), images[i].width) << "entry " << i;
        EXPECT_EQ(le(group, entry + 8, 4), images[i].data.size()) << "entry " << i;
        // Ids count from 1 and the loop from 0.
        EXPECT_EQ(le(group, entry + 12, 2), i + 1) << "entry " << i;
    }
}

TEST(ToolResources, OnlyWhatIsNotAnIconFileIsRefused) {
    const std::string good = encode_icon_file(draw_default_icon());
    auto patched = [&](std::size_t offset, char value) {
        std::string file = good;
        file[offset] = value;
        return file;
    };
    // Sizes and depths other than 128 x 128 x 32 and bitmap headers of every size Windows reads pass.
    for (const std::string& file : {patched(6, 64), patched(22 + 14, 24), patched(22, 108), patched(22 + 16, 3)})
        EXPECT_EQ(parse_icon_file(file, "ok.ico").size(), 1u);
    struct row {
        const char* what;
        std::string file;
        const char* message;
    };
    // The type field at offset 2 is 1 for icons and 2 for cursors. A cut at 10 ends inside the
    // 16-byte entry that starts at 6, and one at 1000 ends inside the image data. Messages count
    // images from 1, so the empty second image is reported as image 2.
    const std::vector<row> rows = {
        {"not an icon", "GIF89a", "is not an .ico file"},
        {"a cursor", patched(2, 2), "is not an .ico file"},
        {"no image", std::string("\0\0\1\0\0\0", 6), "holds no image"},
        {"cut directory", good.substr(0, 10), "ends inside its directory"},
        {"cut image", good.substr(0, 1000), "runs past the end"},
        {"header of 41 bytes", patched(22, 41), "image 1 is neither a bitmap nor a PNG image"},
        {"a JPEG image", good.substr(0, 22) + "\xff\xd8\xff\xe0" + good.substr(26), "neither a bitmap nor a PNG"},
        {"an empty image", icon_file_of({{16, 16, 0, 1, 32, bitmap_of(16, 32, 100)}, {32, 32, 0, 1, 32, ""}}),
         "image 2 is neither"},
    };
    for (const row& r : rows) {
        std::string message = message_of([&] { parse_icon_file(r.file, "my.ico"); });
        EXPECT_NE(message.find(r.message), std::string::npos) << r.what << ": got " << message;
        // The message names the file as it was given, so the text can be shown to the user as it
        // is.
        EXPECT_EQ(message.rfind("the icon 'my.ico' ", 0), 0u) << r.what << ": got " << message;
        EXPECT_EQ(message.find('\n'), std::string::npos) << r.what;
    }
}

TEST(ToolResources, TheSettingsBlockHoldsEachSettingInItsRoomAsUtf16) {
    std::u16string company = u"Quote\" back\\ \u00e4 \U0001D11E";
    std::string block =
        encode_settings_block({u"{TEMP}\\x_{PID}", company, u"P", u"1.2.3.4", u"0123456789abcdef", u"com.acme.p", true, false});
    ASSERT_EQ(block.size(), settings_block_size);
    EXPECT_EQ(block.substr(0, 8), "ZBKSET03");
    struct field {
        std::size_t at, capacity;
        std::u16string text;
    };
    std::size_t at = 8;
    for (std::uint32_t capacity : {4096u, 1024u, 1024u, 24u, 24u, 2048u}) {
        EXPECT_EQ(le(block, at, 4), capacity);
        at += 4;
    }
    for (const field& f : {field{32, 4096, u"{TEMP}\\x_{PID}"}, field{32 + 8192, 1024, company},
                           field{32 + 8192 + 2048, 1024, u"P"}, field{32 + 8192 + 4096, 24, u"1.2.3.4"},
                           field{32 + 8192 + 4096 + 48, 24, u"0123456789abcdef"},
                           field{32 + 8192 + 4096 + 96, 2048, u"com.acme.p"}}) {
        std::u16string got;
        for (std::size_t i = 0; i < f.text.size(); ++i) got += static_cast<char16_t>(le(block, f.at + 2 * i, 2));
        EXPECT_EQ(got, f.text);
        EXPECT_EQ(block.substr(f.at + 2 * f.text.size(), 2 * (f.capacity - f.text.size())),
                  std::string(2 * (f.capacity - f.text.size()), '\0'));
    }
    EXPECT_EQ(le(block, 32 + 8192 + 4096 + 96 + 4096, 4), 1u) << "the cached run mode";
    EXPECT_EQ(le(block, 32 + 8192 + 4096 + 96 + 4096 + 4, 4), 0u) << "no error dialog";
    EXPECT_EQ(le(encode_settings_block({}), 32 + 8192 + 4096 + 96 + 4096 + 4, 4), 1u) << "the error dialog by default";
    EXPECT_EQ(message_of([&] { check_settings_block(block); }), "(no error)");
    EXPECT_NE(message_of([&] { check_settings_block(block.substr(0, 8) + std::string(20, '\0')); }).find("other room"),
              std::string::npos);
    EXPECT_EQ(message_of([&] { check_setting_length(std::u16string(1023, u'c'), max_company_units, "--company"); }),
              "(no error)");
    EXPECT_EQ(message_of([&] { check_setting_length(std::u16string(1024, u'c'), max_company_units, "--company"); }),
              "the --company text has 1024 UTF-16 code units; the launcher keeps room for 1023");
}

TEST(ToolResources, VersionStringsAreDecimalWithoutLeadingZeros) {
    // A part that is zero is still written, so there are four numbers in the text whatever the
    // values.
    EXPECT_EQ(version_string({6, 1, 0, 0}), u"6.1.0.0");
    // 65535 is the largest value that fits the 16-bit halves of the version block. The zeros
    // inside 10 must survive.
    EXPECT_EQ(version_string({65535, 0, 10, 7}), u"65535.0.10.7");
}

}  // namespace
