// Property: any bytes, cut into blocks of any size, split into the same lines as in one block and
// end the same way when a line goes past the limit, no line holds LF or NUL or is longer than the
// limit, and every server type's parser reads them without failing; an
// accepted entry has a name that is not empty and holds no CR, LF or NUL; what the shape readers
// accept has a name that is not blank and a size that reads as the number it shows, and so have
// the VMS columns and the MLSD lines they read; an MLSD name is the text after the facts, unchanged, and
// the console line of MLSD facts shows it.
#include "ftp/listing/line_splitter.hpp"
#include "ftp/listing/list_parser.hpp"
#include "ftp/listing/mlsd_facts.hpp"
#include "ftp/listing/shape_reader.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using namespace velmora::ftp;

namespace {

void check(bool condition) {
    if (!condition)
        __builtin_trap();
}

struct Split {
    std::vector<std::string> lines;
    bool readable = true;
    bool operator==(const Split&) const = default;
};

Split splitInBlocks(std::string_view bytes, std::size_t blockSize, std::size_t maxLineLength) {
    ListingLineSplitter splitter(maxLineLength);
    Split split;
    const auto collect = [&](std::string_view line) {
        split.lines.emplace_back(line);
    };
    while (!bytes.empty()) {
        const std::size_t size = std::min(blockSize, bytes.size());
        split.readable = splitter.feed(bytes.substr(0, size), collect) && split.readable;
        bytes.remove_prefix(size);
    }
    split.readable = splitter.finish(collect) && split.readable;
    return split;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    // The first byte picks the block size (low half) and the line limit (high half: 0 for the
    // engine's own, else a small one that short inputs can go past).
    const std::size_t blockSize = data[0] % 16 + 1;
    const std::size_t maxLineLength =
        data[0] / 16 == 0 ? ListingLineSplitter::kMaxLineLength : data[0] / 16 * 8u;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

    const Split whole = splitInBlocks(bytes, bytes.size() + 1, maxLineLength);
    check(splitInBlocks(bytes, blockSize, maxLineLength) == whole);
    const std::vector<std::string>& lines = whole.lines;

    // 2006-01-02 03:04, any fixed time: the result must not depend on the machine's clock.
    constexpr double localNow = 38719.127777;
    std::vector<ListingParser> parsers(kServerTypeCount, ListingParser(localNow));
    for (const std::string& line : lines) {
        check(line.find_first_of(std::string_view("\n\0", 2)) == std::string::npos);
        check(line.size() <= maxLineLength);
        for (int ordinal = 0; ordinal < kServerTypeCount; ++ordinal) {
            const std::optional<MFtpFileInfo> entry =
                parsers[static_cast<std::size_t>(ordinal)].ParseListLine(*serverTypeFromOrdinal(ordinal),
                                                                         line);
            if (!entry)
                continue;
            check(!entry->Name().empty());
            check(entry->Name().find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos);
            check(!entry->IsLink || line.front() == 'l' || readMlsdLine(line));
        }
        // The shape readers on every line, also those no server type would hand them.
        for (const std::optional<MFtpFileInfo>& entry :
             {readUnixLineByShape(line), readDosLineByShape(line, true), readDosLineByShape(line, false)}) {
            if (!entry)
                continue;
            check(entry->Name().find_first_not_of(' ') != std::string::npos);
            check(std::to_string(entry->SizeValue()) == entry->Size());
        }
        if (const std::optional<VmsColumns> vms = readVmsColumnsByShape(line))
            check(std::to_string(sizeFromText(vms->size)) == vms->size && !vms->dateAndTime.empty());
        if (const std::optional<MlsdFacts> facts = readMlsdLine(line))
            check(consoleLineOf(*facts).find(facts->name) != std::string::npos);
        if (const std::optional<MFtpFileInfo> entry = entryOfMlsdLine(line)) {
            check(std::to_string(entry->SizeValue()) == entry->Size());
            check(line.ends_with("; " + entry->Name()));
            check(entry->Name().find_first_not_of(' ') != std::string::npos);
        }
    }
    return 0;
}
