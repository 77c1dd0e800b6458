// Checking a user's application manifest: its encoding, its root element's
// name and namespace, and the closing tag at its end.
#include "tools/checks/manifest_check.h"

#include "tools/system/text_encoding.h"
#include "tools/system/tool_error.h"
#include "tools/system/tool_platform.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

namespace {

// Judges the bytes with a small forward scan over views into one string, not with an XML parser.
// The scan takes the mark and the encoding, then what precedes the root, the root's name, its
// attributes and finally the end of the text; the first failure ends it with the rest of a
// sentence. The file reader puts that text after the file's name and throws, so a caller gets
// bytes back only when they passed.
constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Where the text from at on continues after blanks, comments and processing
// instructions (the XML declaration among them); npos when one is not closed.
std::size_t skip_prolog(std::string_view text, std::size_t at) {
    // Each round skips blanks and then one comment or instruction, so at grows until something
    // else begins. In "<?xml?>", a line feed and "<a>", the "?>" is found at 5, at becomes 7, the
    // line feed moves it to 8, and 8 is returned.
    for (;;) {
        while (at < text.size() && is_blank(text[at])) ++at;
        std::string_view rest = text.substr(at);
        std::string_view close;
        if (rest.starts_with("<!--"))
            close = "-->";
        else if (rest.starts_with("<?"))
            close = "?>";
        else
            return at;
        std::size_t end = text.find(close, at + 2);
        if (end == std::string_view::npos) return std::string_view::npos;
        at = end + close.size();
    }
}

// text without the blanks, comments and processing instructions at its end.
std::string_view without_epilog(std::string_view text) {
    // Works backwards, cutting one comment or instruction a round from its last opener on. A
    // closer without an opener stays in the text, so the closing tag's check then fails on it.
    for (;;) {
        while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
        std::size_t open = std::string_view::npos;
        if (text.ends_with("-->"))
            open = text.rfind("<!--");
        else if (text.ends_with("?>"))
            open = text.rfind("<?");
        else
            return text;
        if (open == std::string_view::npos) return text;
        text = text.substr(0, open);
    }
}

}  // namespace

std::optional<std::string> application_manifest_fault(std::string_view bytes) {
    std::string_view text = bytes;
    if (text.starts_with(byte_order_mark)) text.remove_prefix(byte_order_mark.size());
    if (!utf8_to_utf16(text) || text.find('\0') != std::string_view::npos) return "is not UTF-8 text";

    const std::string no_root = "has no root element <assembly>";
    std::size_t at = skip_prolog(text, 0);
    if (at == std::string_view::npos || at == text.size() || text[at] != '<') return no_root;
    std::size_t name_end = at + 1;
    while (name_end < text.size() && !is_blank(text[name_end]) && text[name_end] != '/' && text[name_end] != '>')
        ++name_end;
    std::string_view name = text.substr(at + 1, name_end - at - 1);
    std::size_t colon = name.find(':');
    std::string_view prefix = colon == std::string_view::npos ? std::string_view() : name.substr(0, colon);
    std::string_view local = colon == std::string_view::npos ? name : name.substr(colon + 1);
    if (local != "assembly") return no_root + " (its root element is <" + printable_text(name) + ">)";

    // The start tag's attributes, for the namespace declaration of the name's prefix.
    const std::string shown_name = std::string("<").append(printable_text(name)).append(">");
    const std::string malformed = "has a malformed start tag " + shown_name;
    std::string declaration = prefix.empty() ? "xmlns" : "xmlns:" + std::string(prefix);
    std::optional<std::string_view> name_space;
    std::size_t i = name_end;
    for (;;) {
        while (i < text.size() && is_blank(text[i])) ++i;
        if (i == text.size()) return malformed;
        if (text[i] == '>') break;
        if (text.substr(i).starts_with("/>")) return "has an empty root element " + shown_name + " without a closing tag";
        std::size_t attribute = i;
        while (i < text.size() && !is_blank(text[i]) && text[i] != '=' && text[i] != '>' && text[i] != '/') ++i;
        std::string_view attribute_name = text.substr(attribute, i - attribute);
        while (i < text.size() && is_blank(text[i])) ++i;
        if (attribute_name.empty() || i == text.size() || text[i] != '=') return malformed;
        ++i;
        while (i < text.size() && is_blank(text[i])) ++i;
        if (i == text.size() || (text[i] != '"' && text[i] != '\'')) return malformed;
        std::size_t value_end = text.find(text[i], i + 1);
        if (value_end == std::string_view::npos) return malformed;
        if (attribute_name == declaration) name_space = text.substr(i + 1, value_end - i - 1);
        i = value_end + 1;
    }
    if (name_space != std::string_view(manifest_namespace))
        return "has its root element " + shown_name + " outside the namespace " + manifest_namespace +
               (name_space ? " (in '" + printable_text(*name_space) + "')" : std::string(" (in none)"));

    std::string_view body = without_epilog(text.substr(i + 1));
    std::string closing = "</" + std::string(name);
    std::size_t close = body.rfind(closing);
    bool closed = close != std::string_view::npos && body.back() == '>';
    if (closed)
        for (std::size_t j = close + closing.size(); j + 1 < body.size(); ++j) closed = closed && is_blank(body[j]);
    if (!closed) return "does not end with the closing tag </" + printable_text(name) + ">";
    return std::nullopt;
}

std::string read_application_manifest(const std::filesystem::path& path) {
    std::string shown = "the manifest '" + printable_text(path_utf8(path)) + "'";
    std::error_code ignored;
    // Asked first so that a directory gets its own message. If the query itself fails it answers
    // false, and opening the file reports the trouble.
    if (std::filesystem::is_directory(path, ignored)) throw tool_error("cannot use " + shown + ": it is a directory");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw tool_error("cannot open " + shown + ": " + std::strerror(errno));
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw tool_error("cannot read " + shown);
    if (std::optional<std::string> fault = application_manifest_fault(bytes))
        throw tool_error(shown + " is not an application manifest: it " + *fault);
    return bytes;
}
