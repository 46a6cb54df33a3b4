/*
 * Compiles a wildcard mask into tokens once, then matches names against them one decoded character
 * at a time. The constructor decodes the mask to code points, merges runs of stars, parses bracket
 * sets into ranges and stores literals folded to lower case. matches walks the name and the tokens
 * together, keeping only the last star as a point to return to. MaskList keeps masks whose texts
 * differ beyond ASCII case, and a name passes when any one of them matches.
 */
#include "core/mask.hpp"

#include "core/comma_text.hpp"
#include "core/utf8.hpp"

#include <algorithm>

namespace velmora::core {

namespace {

// Simple one-to-one case mappings of the scripts names are most often written in.
char32_t toLower(char32_t c) {
    // Latin-1 capitals 0xC0..0xDE sit 0x20 below their lower-case forms; 0xD7 is not a letter and
    // stays.
    if ((c >= U'A' && c <= U'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7))
        return c + 0x20;
    // Greek and Cyrillic capitals in these ranges also sit 0x20 below their lower-case forms;
    // 0x3A2 is skipped.
    if ((c >= 0x391 && c <= 0x3A9 && c != 0x3A2) || (c >= 0x410 && c <= 0x42F))
        return c + 0x20;
    // These Cyrillic capitals sit 0x50 below their lower-case forms.
    if (c >= 0x400 && c <= 0x40F)
        return c + 0x50;
    // Final and ordinary sigma fold to the same character, so either one matches a literal sigma.
    if (c == 0x3C2) // final sigma
        return 0x3C3;
    return c;
}

char32_t toUpper(char32_t c) {
    if ((c >= U'a' && c <= U'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7))
        return c - 0x20;
    if ((c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) || (c >= 0x430 && c <= 0x44F))
        return c - 0x20;
    if (c >= 0x450 && c <= 0x45F)
        return c - 0x50;
    if (c == 0x3C2)
        return 0x3A3;
    return c;
}

std::u32string decodeAll(std::string_view text) {
    std::u32string characters;
    characters.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const Utf8Char character = decodeUtf8(text, pos);
        characters += character.codePoint;
        pos += character.length;
    }
    return characters;
}

bool sameTextIgnoringAsciiCase(std::string_view a, std::string_view b) {
    auto lower = [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 0x20) : c;
    };
    // The four-iterator form of std::equal also compares lengths, so "a" and "ab" differ.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [&](char x, char y) { return lower(x) == lower(y); });
}

} // namespace

Mask::Mask(std::string_view mask) : text_(mask) {
    const std::u32string characters = decodeAll(mask);
    for (std::size_t i = 0; i < characters.size(); ++i) {
        const char32_t c = characters[i];
        if (c == U'*') {
            // Runs of stars mean the same as one star.
            if (tokens_.empty() || tokens_.back().kind != Kind::AnyRun)
                tokens_.push_back({.kind = Kind::AnyRun});
            continue;
        }
        if (c == U'?') {
            tokens_.push_back({.kind = Kind::AnyOne});
            continue;
        }
        if (c == U'[') {
            Token set{.kind = Kind::Set};
            std::size_t j = i + 1;
            if (j < characters.size() && (characters[j] == U'!' || characters[j] == U'^')) {
                set.negated = true;
                ++j;
            }
            const std::size_t firstMember = j;
            bool closed = false;
            while (j < characters.size()) {
                // A "]" in the first member position is a member, so "[]a]" is the set of "]" and
                // "a".
                if (characters[j] == U']' && j != firstMember) {
                    closed = true;
                    break;
                }
                const char32_t first = characters[j];
                // "x-y" becomes a range only when the character after "-" is not "]"; in "[a-]"
                // both "a" and "-" are single members.
                if (j + 2 < characters.size() && characters[j + 1] == U'-' && characters[j + 2] != U']') {
                    set.set.push_back({first, characters[j + 2]});
                    j += 3;
                } else {
                    set.set.push_back({first, first});
                    ++j;
                }
            }
            // When the set is not closed, i is left where it was: "[" falls through to a literal
            // and the characters after it are read again as ordinary tokens.
            if (closed) {
                tokens_.push_back(std::move(set));
                i = j;
                continue;
            }
        }
        tokens_.push_back({.kind = Kind::Literal, .literal = toLower(c)});
    }
}

bool Mask::tokenMatches(const Token& token, char32_t character) {
    switch (token.kind) {
    case Kind::Literal:
        return toLower(character) == token.literal;
    case Kind::AnyOne:
        return true;
    case Kind::AnyRun:
        // A star never consumes a character here; matches handles it before calling this.
        return false;
    case Kind::Set:
        break;
    }
    const char32_t lower = toLower(character);
    const char32_t upper = toUpper(character);
    const bool inSet = std::any_of(token.set.begin(), token.set.end(), [&](const Range& range) {
        auto inRange = [&](char32_t c) {
            return c >= range.first && c <= range.last;
        };
        // Set bounds are not folded, so the character and both of its case forms are tested:
        // "[A-Z]" matches "q" through "Q".
        return inRange(character) || inRange(lower) || inRange(upper);
    });
    // A negated set matches exactly when the character is in none of the ranges.
    return inSet != token.negated;
}

bool Mask::matches(std::string_view name) const {
    const std::u32string characters = decodeAll(name);
    // Every token but a star takes exactly one character, so the last star is the only
    // point worth returning to: on a mismatch it takes one more character.
    constexpr std::size_t none = static_cast<std::size_t>(-1);
    std::size_t token = 0;
    std::size_t position = 0;
    std::size_t starToken = none;
    std::size_t starPosition = 0;
    while (position < characters.size()) {
        // For "*b" on "ab": the star is recorded at position 0, "a" fails against "b", the star
        // then takes "a", and "b" matches at position 1.
        if (token < tokens_.size() && tokens_[token].kind == Kind::AnyRun) {
            starToken = token++;
            starPosition = position;
        } else if (token < tokens_.size() && tokenMatches(tokens_[token], characters[position])) {
            ++token;
            ++position;
        } else if (starToken != none) {
            token = starToken + 1;
            position = ++starPosition;
        } else {
            return false;
        }
    }
    // Trailing stars match the empty rest; any other token left over means the name ran out too
    // soon.
    while (token < tokens_.size() && tokens_[token].kind == Kind::AnyRun)
        ++token;
    return token == tokens_.size();
}

bool matchesMask(std::string_view name, std::string_view mask) {
    // The mask is compiled anew on each call.
    return Mask(mask).matches(name);
}

MaskList::MaskList(const std::vector<std::string>& masks) {
    for (const std::string& mask : masks)
        add(mask);
}

MaskList MaskList::fromCommaText(std::string_view text) {
    MaskList list;
    for (const std::string& field : splitCommaText(text))
        if (!field.empty())
            list.add(field);
    return list;
}

void MaskList::add(std::string_view mask) {
    // Only ASCII letters fold here, so two non-ASCII masks that differ only in case are both kept.
    const bool known = std::any_of(masks_.begin(), masks_.end(),
                                   [&](const Mask& m) { return sameTextIgnoringAsciiCase(m.text(), mask); });
    if (!known)
        masks_.emplace_back(mask);
}

bool MaskList::matchesAny(std::string_view name) const {
    return std::any_of(masks_.begin(), masks_.end(), [&](const Mask& mask) { return mask.matches(name); });
}

std::vector<std::string> MaskList::texts() const {
    std::vector<std::string> texts;
    texts.reserve(masks_.size());
    for (const Mask& mask : masks_)
        texts.push_back(mask.text());
    return texts;
}

} // namespace velmora::core
