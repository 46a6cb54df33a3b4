#include "core/terminal_text.hpp"

#include <gtest/gtest.h>
#include <sstream>

namespace {

using velmora::core::escapedForTerminal;
using velmora::core::TerminalSafeBuffer;

// What passes the filter whole and in pieces cut at every byte: a CR LF or a UTF-8 sequence that a
// write splits must come out the same.
std::string throughBuffer(const std::string& text, std::size_t piece) {
    std::ostringstream target;
    {
        TerminalSafeBuffer buffer(target.rdbuf());
        std::ostream stream(&buffer);
        // Flushing after each piece hands the buffer the text in pieces of the given size, and the
        // block closes before the target is read, so whatever the buffer still holds, such as a
        // final CR, must come out by then.
        for (std::size_t i = 0; i < text.size(); i += piece)
            stream << text.substr(i, piece) << std::flush;
    }
    return target.str();
}

TEST(TerminalText, ControlCharactersAreShownEscaped) {
    const struct {
        std::string text;
        std::string expected;
    } cases[] = {
        {"plain name.txt", "plain name.txt"},
        {"line\nnext\ttab", "line\nnext\ttab"},
        {"dos line\r\n", "dos line\r\n"},
        {"\x1b]0;pwned\x07name", "\\x1b]0;pwned\\x07name"},
        {"\x1b[2Jcleared", "\\x1b[2Jcleared"},
        {"over\rwritten", "over\\x0dwritten"},
        {"back\x08space and \x7f delete", "back\\x08space and \\x7f delete"},
        {"c1 \xC2\x9B"
         "31m csi",
         "c1 \\u009b31m csi"},
        {"\xC3\xA9t\xC3\xA9 \xC2\xA0 ok", "\xC3\xA9t\xC3\xA9 \xC2\xA0 ok"},
        {"trailing cr\r", "trailing cr\\x0d"},
        {"lead at end \xC2", "lead at end \xC2"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escapedForTerminal(c.text), c.expected) << c.text;
        for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, c.text.size()})
            EXPECT_EQ(throughBuffer(c.text, piece), c.expected) << c.text << " in pieces of " << piece;
    }
}

TEST(TerminalText, TheProgramsOwnSequencesPassAsTheyAre) {
    std::ostringstream target;
    {
        TerminalSafeBuffer buffer(target.rdbuf());
        std::ostream stream(&buffer);
        // This ESC goes through the filter and is escaped, while the one from writeControlSequence
        // reaches the target raw; on a plain stream the sequence is simply written.
        stream << "name\x1b";
        velmora::core::writeControlSequence(stream, "\x1b[2J");
        stream << "after";
    }
    EXPECT_EQ(target.str(), "name\\x1b\x1b[2Jafter");

    std::ostringstream plain;
    velmora::core::writeControlSequence(plain, "\x1b[0m");
    EXPECT_EQ(plain.str(), "\x1b[0m");
}

} // namespace
