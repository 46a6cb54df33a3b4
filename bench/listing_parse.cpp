// Parsing of a large Unix listing: the lines go through the line splitter in 4 KiB blocks, as
// they arrive from a data connection, and through the parser into one entry list.
//   velmora-bench-listing [LINES] [ROUNDS]

#include "ftp/listing/file_info.hpp"
#include "ftp/listing/line_splitter.hpp"
#include "ftp/listing/list_parser.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <vector>

namespace {

using namespace velmora::ftp;
using Clock = std::chrono::steady_clock;

// Size of each slice handed to the splitter; at 4096 bytes most block boundaries fall inside a
// line, so the splitter has to join the pieces of lines across blocks.
constexpr std::size_t kBlockSize = 4096;

// ru_maxrss is the high-water mark of resident memory for this process, in KiB on Linux, which is
// why the callers divide by 1024 to print MiB.
long peakMemoryKiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A listing as "ls -l" servers send it: files, folders and links, names of 3 to 60
// characters (some with blanks), sizes up to some GB, dates with a time or with a year.
std::string makeListing(std::size_t lineCount) {
    static constexpr std::string_view months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    static constexpr std::string_view words[] = {"report", "backup",    "img",     "data", "release",
                                                 "notes",  "Project X", "archive", "log",  "final version"};
    static constexpr std::string_view extensions[] = {".txt", ".tar.gz", ".jpg", ".iso", "", ".c", ".pdf"};
    // A fixed seed makes every run generate the same listing, so rounds and separate runs parse
    // identical text.
    std::mt19937_64 random(20050615);
    // Returns a value in 0..count-1 from the modulo of a 64-bit draw.
    const auto pick = [&](std::size_t count) {
        return static_cast<std::size_t>(random() % count);
    };

    // main expects exactly lineCount entries, so this "total" header must not yield an entry.
    std::string listing = "total " + std::to_string(lineCount * 8) + "\r\n";
    for (std::size_t index = 0; index < lineCount; ++index) {
        // kind 0 makes a link (about 1 in 10), 1 and 2 a folder (about 2 in 10), anything else a
        // plain file.
        const std::size_t kind = pick(10);
        std::string name = std::string(words[pick(std::size(words))]) + "_" + std::to_string(index);
        // Target length is 3 to 60; the name already starts with a word and the index, e.g.
        // "img_0", so it can pass the target before any word is added, and the extension comes on
        // top.
        const std::size_t nameLength = 3 + pick(58);
        while (name.size() < nameLength)
            name += "-" + std::string(words[pick(std::size(words))]);
        name += extensions[pick(std::size(extensions))];

        char day[4];
        // Day padded with a blank to width two, as in " 7"; four bytes hold the two digits and the
        // terminator.
        std::snprintf(day, sizeof(day), "%2zu", 1 + pick(28));
        char time[6];
        std::snprintf(time, sizeof(time), "%02zu:%02zu", pick(24), pick(60));
        // Half the lines carry "HH:MM" and half a year from 1995 to 2024; the leading blank makes
        // the year five characters wide like the time.
        const std::string yearOrTime =
            pick(2) == 0 ? std::string(time) : " " + std::to_string(1995 + pick(30));

        listing += kind == 0 ? "lrwxrwxrwx" : kind < 3 ? "drwxr-xr-x" : "-rw-r--r--";
        listing += " " + std::to_string(1 + pick(40)) + " user" + std::to_string(pick(7)) + " staff ";
        // Links and folders (kind below 3) get 4096; files get a size below 5,000,000,000.
        const std::string size = std::to_string(kind < 3 ? 4096 : random() % 5'000'000'000ULL);
        // Right-aligns the size in a field of 12: "4096" gets 8 blanks; the min keeps at least one
        // blank even for 11 or more digits.
        listing.append(12 - std::min<std::size_t>(size.size(), 11), ' ');
        listing += size + " " + std::string(months[pick(12)]) + " " + day + " " + yearOrTime + " " + name;
        // Links end in " -> target" as ls -l prints them.
        if (kind == 0)
            listing += " -> ../target/" + name;
        listing += "\r\n";
    }
    return listing;
}

// Seconds to read the whole listing into `entries`.
double parseListing(std::string_view listing, TMFtpFileInfoList& entries) {
    // The timer also covers building the parser and splitter, so each round measures a fresh
    // start.
    const Clock::time_point start = Clock::now();
    ListingParser parser;
    ListingLineSplitter splitter;
    // Lines for which the parser returns no entry, such as the header, are dropped.
    const auto readLine = [&](std::string_view line) {
        if (std::optional<MFtpFileInfo> entry = parser.ParseListLine(TMFtpServerType::ftpstUNIX, line))
            entries.Add(std::move(*entry));
    };
    // substr of a string_view makes a view without copying; the last block may be shorter than
    // kBlockSize.
    for (std::size_t offset = 0; offset < listing.size(); offset += kBlockSize)
        splitter.feed(listing.substr(offset, kBlockSize), readLine);
    // Called once after the last block, so a line whose end came in the final block still reaches
    // readLine.
    splitter.finish(readLine);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    // A non-numeric argument gives 0 from strtoul or atoi and so ends in the usage message.
    const std::size_t lineCount = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100'000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    if (lineCount == 0 || rounds < 1) {
        std::fprintf(stderr, "usage: velmora-bench-listing [LINES] [ROUNDS]\n");
        return 2;
    }

    const std::string listing = makeListing(lineCount);
    // Peak memory with only the listing text in memory, the baseline for the last report.
    const long generatedKiB = peakMemoryKiB();
    std::printf("listing: %zu entry lines, %.1f MiB\n", lineCount, listing.size() / 1048576.0);

    std::vector<double> seconds;
    for (int round = 0; round < rounds; ++round) {
        // A fresh list each round, destroyed at the end of the round, so every count check sees
        // only that round's entries.
        TMFtpFileInfoList entries;
        seconds.push_back(parseListing(listing, entries));
        if (entries.Count() != lineCount) {
            std::fprintf(stderr, "parsed %zu entries, expected %zu\n", entries.Count(), lineCount);
            return 1;
        }
    }
    std::sort(seconds.begin(), seconds.end());
    // Index size/2 of the sorted times: with 5 rounds the third, with an even count the upper of
    // the two middle values.
    const double median = seconds[seconds.size() / 2];
    std::printf("parse: best %.3f s (%.0f lines/s), median %.3f s (%.0f lines/s) over %d rounds\n",
                seconds.front(), lineCount / seconds.front(), median, lineCount / median, rounds);
    // Since ru_maxrss only rises, the difference from the baseline is the largest extra memory any
    // single round needed.
    const long peakKiB = peakMemoryKiB();
    std::printf(
        "peak memory: %.1f MiB (%.1f MiB with the listing text alone, so %.1f MiB for one entry list)\n",
        peakKiB / 1024.0, generatedKiB / 1024.0, (peakKiB - generatedKiB) / 1024.0);
    return 0;
}
