#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmora::core {

// A wildcard mask for names: "*" any run of characters (also none), "?" exactly one
// character, "[abc]" one of a set, "[a-z]" a range, "[!a-z]" or "[^a-z]" none of them.
// A "]" right after "[" or "[!" belongs to the set; a "[" without its "]" is a plain "[";
// a reversed range such as "[z-a]" matches nothing. Letter case is ignored (ASCII, Latin-1,
// Greek and Cyrillic letters); characters are UTF-8 characters, so "?" takes one character,
// not one byte. Matching takes at most name length x mask length steps.
class Mask {
public:
    explicit Mask(std::string_view mask);

    bool matches(std::string_view name) const;
    const std::string& text() const { return text_; }

private:
    enum class Kind { Literal, AnyOne, AnyRun, Set };
    struct Range {
        char32_t first;
        char32_t last;
    };
    struct Token {
        Kind kind = Kind::Literal;
        char32_t literal = 0;     // folded, for Kind::Literal
        bool negated = false;     // for Kind::Set
        std::vector<Range> set{}; // for Kind::Set
    };

    static bool tokenMatches(const Token& token, char32_t character);

    std::string text_;
    std::vector<Token> tokens_;
};

bool matchesMask(std::string_view name, std::string_view mask);

// The masks of a name filter. An empty list matches no name.
class MaskList {
public:
    MaskList() = default;
    explicit MaskList(const std::vector<std::string>& masks);

    // The masks given as comma text ("*.txt,*.doc" or "*.txt *.doc"); empty fields are left out.
    static MaskList fromCommaText(std::string_view text);

    // Adds a mask unless the same text (letter case ignored) is already in the list.
    void add(std::string_view mask);

    bool matchesAny(std::string_view name) const;
    bool empty() const { return masks_.empty(); }
    std::size_t size() const { return masks_.size(); }
    std::vector<std::string> texts() const;

private:
    std::vector<Mask> masks_;
};

} // namespace velmora::core
