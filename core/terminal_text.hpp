#pragma once

#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

namespace velmora::core {

// Text for a terminal with every control character shown as an escape ("\x1b", "\u009b"), so
// that a name from a server can neither move the cursor, retitle the window nor hide what is
// printed around it. Line feeds, tabs and the CR of a CR LF pass as they are.
std::string escapedForTerminal(std::string_view text);

// A stream buffer that writes through to another one with escapedForTerminal applied to all
// that passes: installed over standard output when it is a terminal.
class TerminalSafeBuffer : public std::streambuf {
public:
    explicit TerminalSafeBuffer(std::streambuf* target) : target_(target) {}
    ~TerminalSafeBuffer() override;

    // The program's own control sequence (a colour, a clear screen): passes as it is.
    void writeUnescaped(std::string_view sequence);

protected:
    int_type overflow(int_type character) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;
    int sync() override;

private:
    void put(unsigned char character);
    void emit(std::string_view text) {
        target_->sputn(text.data(), static_cast<std::streamsize>(text.size()));
    }
    void flushHeld();

    std::streambuf* target_;
    // A CR waits for a LF; a 0xC2 lead byte waits to see whether a C1 control follows.
    unsigned char held_ = 0;
};

// Writes a control sequence of the program's own to the stream, past its TerminalSafeBuffer if it has one.
void writeControlSequence(std::ostream& stream, std::string_view sequence);

// Puts a TerminalSafeBuffer in front of a stream for its lifetime, when the stream goes to a terminal.
class TerminalSafeStream {
public:
    TerminalSafeStream(std::ostream& stream, bool terminal);
    ~TerminalSafeStream();
    TerminalSafeStream(const TerminalSafeStream&) = delete;
    TerminalSafeStream& operator=(const TerminalSafeStream&) = delete;

private:
    std::ostream& stream_;
    std::streambuf* original_;
    TerminalSafeBuffer buffer_;
    bool installed_;
};

} // namespace velmora::core
