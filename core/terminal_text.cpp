/*
 * Escapes control characters in text bound for a terminal, either all at once with
 * escapedForTerminal or byte by byte through TerminalSafeBuffer, which writes into another stream
 * buffer. Both paths keep line feeds, tabs and CR LF pairs, and turn other C0 controls, DEL and
 * UTF-8 encoded C1 controls into visible escapes. The buffer sees one byte at a time, so it holds
 * a CR or a 0xC2 lead in held_ until the next byte decides, and releases it on writeUnescaped or
 * on destruction. TerminalSafeStream puts the buffer into an ostream for its own lifetime and then
 * restores the original.
 */
#include "core/terminal_text.hpp"

#include <cstdio>

namespace velmora::core {

namespace {

constexpr unsigned char kCarriageReturn = '\r';
constexpr unsigned char kC1Lead = 0xC2; // U+0080..U+009F are 0xC2 0x80..0x9F in UTF-8

bool isControl(unsigned char character) {
    // CR counts as a control here; the callers handle the CR LF pair before this test.
    return (character < 0x20 && character != '\n' && character != '\t') || character == 0x7F;
}

std::string byteEscape(unsigned char character) {
    char text[8];
    std::snprintf(text, sizeof(text), "\\x%02x", character);
    return text;
}

std::string c1Escape(unsigned char second) {
    char text[8];
    std::snprintf(text, sizeof(text), "\\u00%02x", second);
    return text;
}

} // namespace

std::string escapedForTerminal(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto character = static_cast<unsigned char>(text[i]);
        // At the end of the text next is 0, so a trailing CR is escaped and a trailing 0xC2 is
        // copied as it is.
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        if (character == kCarriageReturn && next == '\n') {
            out += "\r\n";
            ++i;
        } else if (isControl(character)) {
            out += byteEscape(character);
        } else if (character == kC1Lead && next >= 0x80 && next <= 0x9F) {
            out += c1Escape(next);
            ++i;
        } else {
            out += static_cast<char>(character);
        }
    }
    return out;
}

TerminalSafeBuffer::~TerminalSafeBuffer() {
    flushHeld();
    // Releases a byte still held, so that nothing written is lost, before syncing the target.
    target_->pubsync();
}

void TerminalSafeBuffer::writeUnescaped(std::string_view sequence) {
    // The held byte goes out first, so the program's sequence can neither pair with it nor
    // overtake it.
    flushHeld();
    emit(sequence);
    target_->pubsync();
}

void TerminalSafeBuffer::flushHeld() {
    // A CR that never met a LF is escaped; a held 0xC2 did not start a C1 control, so it is
    // written raw.
    if (held_ == kCarriageReturn)
        emit(byteEscape(kCarriageReturn));
    else if (held_ == kC1Lead)
        emit(std::string_view("\xC2", 1));
    held_ = 0;
}

void TerminalSafeBuffer::put(unsigned char character) {
    if (held_ == kCarriageReturn && character == '\n') {
        held_ = 0;
        emit("\r\n");
        return;
    }
    if (held_ == kC1Lead && character >= 0x80 && character <= 0x9F) {
        held_ = 0;
        emit(c1Escape(character));
        return;
    }
    // Any other byte first releases the held one and is then judged alone. For CR CR LF, the first
    // CR is escaped and the second pairs with the LF.
    flushHeld();
    if (character == kCarriageReturn || character == kC1Lead) {
        held_ = character;
    } else if (isControl(character)) {
        emit(byteEscape(character));
    } else {
        const char plain = static_cast<char>(character);
        // Plain bytes go straight to the target one at a time.
        target_->sputc(plain);
    }
}

TerminalSafeBuffer::int_type TerminalSafeBuffer::overflow(int_type character) {
    // EOF only asks for a flush; not_eof reports success without writing anything.
    if (traits_type::eq_int_type(character, traits_type::eof()))
        return traits_type::not_eof(character);
    // The constructor sets up no put area, so every single character written reaches this point.
    put(static_cast<unsigned char>(traits_type::to_char_type(character)));
    return character;
}

std::streamsize TerminalSafeBuffer::xsputn(const char* text, std::streamsize count) {
    for (std::streamsize i = 0; i < count; ++i)
        put(static_cast<unsigned char>(text[i]));
    // Reports every input byte as taken, even when the escapes make the output longer.
    return count;
}

int TerminalSafeBuffer::sync() {
    return target_->pubsync();
}

void writeControlSequence(std::ostream& stream, std::string_view sequence) {
    // Only a stream whose buffer is currently a TerminalSafeBuffer needs the bypass; any other
    // stream gets the sequence directly.
    if (auto* safe = dynamic_cast<TerminalSafeBuffer*>(stream.rdbuf()))
        safe->writeUnescaped(sequence);
    else
        stream << sequence;
}

TerminalSafeStream::TerminalSafeStream(std::ostream& stream, bool terminal)
    : stream_(stream), original_(stream.rdbuf()), buffer_(original_), installed_(terminal) {
    if (installed_)
        stream_.rdbuf(&buffer_);
}

TerminalSafeStream::~TerminalSafeStream() {
    if (installed_) {
        // Flushing first sends bytes still waiting in the ostream through the safe buffer; the
        // original is restored before buffer_ is destroyed, whose destructor releases any held
        // byte to the target.
        stream_.flush();
        stream_.rdbuf(original_);
    }
}

} // namespace velmora::core
