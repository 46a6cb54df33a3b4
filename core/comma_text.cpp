/*
 * Splits one line of delimited text into fields and joins fields back into such a line. Join puts
 * in double quotes every field the split would otherwise lose or break apart. Both directions use
 * the same blank test (any byte at or below the space), so a field that join leaves unquoted never
 * holds a separator.
 */
#include "core/comma_text.hpp"

#include <algorithm>

namespace velmora::core {

namespace {

constexpr char quote = '"';

bool isBlank(char c) {
    // The byte is compared as unsigned, so bytes above 127, such as parts of UTF-8 sequences, are
    // not taken for blanks.
    return static_cast<unsigned char>(c) <= ' ';
}

} // namespace

std::vector<std::string> splitDelimitedText(std::string_view text, char delimiter) {
    std::vector<std::string> fields;
    std::size_t pos = 0;
    auto skipBlanks = [&] {
        while (pos < text.size() && isBlank(text[pos]))
            ++pos;
    };
    auto isSeparator = [&](char c) {
        return isBlank(c) || c == delimiter;
    };

    skipBlanks();
    while (pos < text.size()) {
        std::string field;
        if (text[pos] == quote) {
            // A quoted field ends at its closing quote; what follows it starts the next field.
            ++pos;
            while (pos < text.size()) {
                if (text[pos] != quote) {
                    field += text[pos++];
                } else if (pos + 1 < text.size() && text[pos + 1] == quote) {
                    field += quote;
                    pos += 2;
                } else {
                    ++pos;
                    break;
                }
            }
        } else {
            while (pos < text.size() && !isSeparator(text[pos]))
                field += text[pos++];
        }
        // The field is pushed even when it is empty, so ",x" gives an empty first field and then
        // x.
        fields.push_back(std::move(field));

        skipBlanks();
        if (pos < text.size() && text[pos] == delimiter) {
            // Only a delimiter that ends the text announces one more, empty field.
            if (pos + 1 == text.size())
                fields.emplace_back();
            ++pos;
            skipBlanks();
        }
    }
    return fields;
}

std::string joinDelimitedText(const std::vector<std::string>& fields, char delimiter) {
    std::string text;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0)
            text += delimiter;
        const std::string& field = fields[i];
        // An empty field is quoted too, because unquoted it would vanish: the fields "" and a join
        // to "",a and split back to the same two fields.
        const bool needsQuotes = field.empty() || std::any_of(field.begin(), field.end(), [&](char c) {
                                     return isBlank(c) || c == delimiter || c == quote;
                                 });
        if (!needsQuotes) {
            text += field;
            continue;
        }
        text += quote;
        for (const char c : field) {
            if (c == quote)
                text += quote;
            text += c;
        }
        text += quote;
    }
    return text;
}

std::vector<std::string> splitCommaText(std::string_view text) {
    return splitDelimitedText(text, ',');
}

std::string joinCommaText(const std::vector<std::string>& fields) {
    return joinDelimitedText(fields, ',');
}

} // namespace velmora::core
