// Compiling a glob into tokens and matching it by dynamic programming, so
// that no pattern takes more than its length times the name's.
#include "tools/payload/name_patterns.h"

#include "tools/system/text_encoding.h"
#include "tools/system/tool_error.h"
#include "tools/system/windows_case.h"

#include <optional>

// Turns an --exclude glob into tokens once, so that each later match only walks tokens. Text is
// upper-cased and "/" becomes "\" here, and matches() upper-cases the name the same way, which
// lets it compare code units directly. Outer separators are stripped first: "/bin/" leaves "BIN"
// for folders only, and "/" leaves nothing and throws. The tokens and the folder flag do not
// change afterwards.
name_pattern::name_pattern(std::string_view text) : text_(text) {
    std::optional<std::u16string> units = utf8_to_utf16(text);
    if (!units) throw tool_error("the --exclude pattern is not valid UTF-8: '" + printable_text(text) + "'");
    std::u16string pattern = windows_upper(*units);
    for (char16_t& unit : pattern)
        if (unit == u'/') unit = u'\\';
    while (!pattern.empty() && pattern.front() == u'\\') pattern.erase(0, 1);
    while (!pattern.empty() && pattern.back() == u'\\') {
        folders_only_ = true;
        pattern.pop_back();
    }
    if (pattern.empty()) throw tool_error("the --exclude pattern '" + printable_text(text) + "' names nothing");
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        char16_t unit = pattern[i];
        if (unit == u'?') {
            tokens_.push_back({token_kind::any_unit, 0});
        } else if (unit == u'*' && i + 1 < pattern.size() && pattern[i + 1] == u'*') {
            while (i + 1 < pattern.size() && pattern[i + 1] == u'*') ++i;
            bool separator = i + 1 < pattern.size() && pattern[i + 1] == u'\\';
            if (separator) ++i;
            tokens_.push_back({separator ? token_kind::globstar_separator : token_kind::globstar, 0});
        } else if (unit == u'*') {
            tokens_.push_back({token_kind::star, 0});
        } else {
            tokens_.push_back({token_kind::unit, unit});
        }
    }
}

bool name_pattern::matches(std::u16string_view name_text, bool is_folder) const {
    if (folders_only_ && !is_folder) return false;
    std::u16string name = windows_upper(name_text);
    std::size_t n = name.size();
    // next[j]: the tokens after the current one match name[j..]; filled from the last token back.
    std::vector<char> next(n + 1, 0), current(n + 1, 0);
    // With no tokens left only the empty rest of the name matches, so a pattern has to use up the
    // whole name.
    next[n] = 1;
    for (std::size_t i = tokens_.size(); i-- > 0;) {
        const token& t = tokens_[i];
        // ends_in_separator: name[j..k) ends in a separator and next[k] holds, for some k > j.
        char ends_in_separator = 0;
        // Runs from the end because star and globstar read current[j + 1], which must already
        // belong to this token's row.
        for (std::size_t j = n + 1; j-- > 0;) {
            bool here = j < n;
            switch (t.kind) {
            case token_kind::unit: current[j] = here && name[j] == t.unit && next[j + 1]; break;
            case token_kind::any_unit: current[j] = here && name[j] != u'\\' && next[j + 1]; break;
            case token_kind::star: current[j] = next[j] || (here && name[j] != u'\\' && current[j + 1]); break;
            case token_kind::globstar: current[j] = next[j] || (here && current[j + 1]); break;
            case token_kind::globstar_separator:
                if (here) ends_in_separator = static_cast<char>((name[j] == u'\\' && next[j + 1]) || ends_in_separator);
                current[j] = next[j] || ends_in_separator;
                break;
            }
        }
        next.swap(current);
    }
    return next[0] != 0;
}
