// The patterns of --exclude: globs on payload names, matched the way
// Windows compares names (letter case ignored, windows_upper).
#pragma once

#include <string>
#include <string_view>
#include <vector>

// "*" matches any run of characters within one component, "?" one
// character, "**" any run of characters across components: "**/" stands
// for any number of whole components, none included. "/" and "\" both
// separate components; a pattern matches a whole name from its start; one
// that ends in a separator matches folders only.
class name_pattern {
public:
    // Throws tool_error for an empty pattern or one that is not UTF-8.
    explicit name_pattern(std::string_view text);

    bool matches(std::u16string_view name, bool is_folder) const;
    const std::string& text() const { return text_; }

private:
    enum class token_kind { unit, any_unit, star, globstar, globstar_separator };
    struct token {
        token_kind kind;
        char16_t unit;
    };
    std::string text_;
    std::vector<token> tokens_;
    bool folders_only_ = false;
};
