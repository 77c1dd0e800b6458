// UTF-8 and UTF-16 conversions with strict validation of the UTF-8 side.
#include "tools/system/text_encoding.h"

#include <cstdint>

namespace {

// Decodes the code point that starts at text[index] and moves index past it;
// none for an ill-formed sequence.
std::optional<char32_t> decode_utf8(std::string_view text, std::size_t& index) {
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    std::uint8_t lead = byte(index);
    std::size_t length;
    char32_t code_point;
    // The lowest code point that needs this length. It exposes overlong forms: C0 80 decodes to 0,
    // below 0x80, and is refused.
    char32_t smallest;
    if (lead < 0x80) {
        ++index;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, code_point = lead & 0x1F, smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, code_point = lead & 0x0F, smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, code_point = lead & 0x07, smallest = 0x10000;
    } else {
        // A continuation byte (80 to BF) or F8 to FF cannot start a sequence.
        return std::nullopt;
    }
    // The caller guarantees index < text.size(), so the subtraction cannot wrap. This check keeps
    // the loop below from reading past the end.
    if (text.size() - index < length) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        std::uint8_t next = byte(index + i);
        if ((next & 0xC0) != 0x80) return std::nullopt;
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        code_point = (code_point << 6) | (next & 0x3F);
    }
    // The bit patterns alone allow more than Unicode does: F4 90 80 80 gives 0x110000, and ED A0
    // 80 gives the surrogate 0xD800.
    if (code_point < smallest || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF))
        return std::nullopt;
    // Moved only on success; after a failure index still points at the lead byte.
    index += length;
    return code_point;
}

}  // namespace

// The reverse of decode_utf8 but without its checks, so the caller answers for the range. U+1F600
// becomes F0 9F 98 80.
void append_utf8(std::string& out, char32_t code_point) {
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        out += static_cast<char>(0xE0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code_point >> 18));
        out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

std::optional<std::u16string> utf8_to_utf16(std::string_view text) {
    std::u16string out;
    // Enough without growing: one to three bytes give one unit, and four give two.
    out.reserve(text.size());
    std::size_t index = 0;
    while (index < text.size()) {
        std::optional<char32_t> code_point = decode_utf8(text, index);
        if (!code_point) return std::nullopt;
        if (*code_point < 0x10000) {
            out += static_cast<char16_t>(*code_point);
        } else {
            // The 20 bits left after the subtraction are split over a surrogate pair: U+1F600
            // leaves 0xF600, giving D83D and DE00.
            char32_t offset = *code_point - 0x10000;
            out += static_cast<char16_t>(0xD800 + (offset >> 10));
            out += static_cast<char16_t>(0xDC00 + (offset & 0x3FF));
        }
    }
    return out;
}

std::string utf16_to_utf8(std::u16string_view text) {
    std::string out;
    // Only a starting size, since one unit can take three bytes.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra step of i then skips
            // the low half, which would otherwise count as a lone surrogate.
            append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            append_utf8(out, 0xFFFD);
        } else {
            append_utf8(out, unit);
        }
    }
    return out;
}

std::string printable_text(std::string_view text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    std::size_t index = 0;
    while (index < text.size()) {
        std::size_t start = index;
        std::optional<char32_t> code_point = decode_utf8(text, index);
        // The original bytes are copied, so non-ASCII letters in file names stay readable.
        if (code_point && *code_point >= 0x20 && *code_point != 0x7F) {
            out.append(text.substr(start, index - start));
            continue;
        }
        // One byte at a time for what cannot be shown; decoding resumes after it.
        auto byte = static_cast<std::uint8_t>(text[start]);
        // A newline becomes \x0A, and a cut-off E2 82 at the end becomes \xE2\x82, one byte per
        // turn of the loop.
        out += "\\x";
        out += hex[byte >> 4];
        out += hex[byte & 0xF];
        // Set from start because decoding has moved index for a control character but not for an
        // ill-formed byte.
        index = start + 1;
    }
    return out;
}
