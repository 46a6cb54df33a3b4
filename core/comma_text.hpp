#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmora::core {

// Comma text, the one-line list form used by listing lines, lock texts, batch and console
// lines. Splitting: commas and every character at or below the blank (blanks, control
// characters) separate fields; runs of blanks and blanks around a comma count as one
// separator, but two commas in a row enclose an empty field and a comma at the end is
// followed by one. A field that starts with a double quote runs to the closing quote, two
// double quotes inside standing for one; a field without its closing quote runs to the end
// of the text; text right after the closing quote, up to the next separator, is appended to
// the field. Blank or empty text has no fields.
std::vector<std::string> splitCommaText(std::string_view text);

// Fields joined by commas; a field that is empty or holds a comma, a double quote or a
// character at or below the blank is written in double quotes with its quotes doubled, so
// that splitCommaText gives the same fields back.
std::string joinCommaText(const std::vector<std::string>& fields);

// The same with another delimiter in place of the comma (such as ';' or '|'). The delimiter
// should be a visible character: blanks separate fields anyway.
std::vector<std::string> splitDelimitedText(std::string_view text, char delimiter);
std::string joinDelimitedText(const std::vector<std::string>& fields, char delimiter);

} // namespace velmora::core
