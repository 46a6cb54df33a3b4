/*
 * Puts the size and date of a local file and of a remote listing entry into comparable form, then
 * decides from a synchronisation level whether to transfer the file. Dates from both sides become
 * day numbers on the fixed year 2000, so only month, day, hour and minute matter. A local text
 * file's size is reduced by its CR LF pairs. compareWithEntry builds the equality result and the
 * details text, and shouldTransfer combines that result with whether the entry was found.
 */
#include "trenko/sync_compare.hpp"

#include "core/dates.hpp"
#include "core/text.hpp"

#include <cctype>
#include <charconv>
#include <ctime>
#include <fstream>
#include <sys/stat.h>

namespace velmora::trenko {

namespace {

// Tab, LF, CR, byte 26 and every byte from 32 up count as text, so bytes 128 to 255 do too.
bool isTextByte(unsigned char byte) {
    return byte == 9 || byte == 10 || byte == 13 || byte == 26 || byte >= 32;
}

// The CR LF pairs of a file whose every byte is a text byte; nothing for any other file.
std::optional<std::int64_t> crlfPairsOfTextFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::int64_t pairs = 0;
    // lastWasCr is kept across reads. A CR at the end of one 2048-byte block followed by an LF at
    // the start of the next still counts as a pair.
    bool lastWasCr = false;
    char block[2048];
    while (in) {
        in.read(block, sizeof block);
        for (std::streamsize i = 0; i < in.gcount(); ++i) {
            const auto byte = static_cast<unsigned char>(block[i]);
            // One non-text byte anywhere makes the file binary, and its size is then used
            // unchanged. For example, "a\r\nb\r\n" has 2 pairs, so its 6 bytes count as 4.
            if (!isTextByte(byte))
                return std::nullopt;
            if (byte == '\n' && lastWasCr)
                ++pairs;
            lastWasCr = byte == '\r';
        }
    }
    return pairs;
}

std::string dateText(double date) {
    return core::formatDayNumber(date, "dd/mm/yy hh:nn");
}

// "mm/dd/yyyy hh:mm": the exact UTC time that MLSD (and EPLF) listings give.
std::optional<double> exactUtcDate(std::string_view text) {
    if (text.size() != 16 || text[2] != '/' || text[5] != '/' || text[10] != ' ' || text[13] != ':')
        return std::nullopt;
    const auto month = core::wholeNumber<int>(text.substr(0, 2));
    const auto day = core::wholeNumber<int>(text.substr(3, 2));
    const auto year = core::wholeNumber<int>(text.substr(6, 4));
    const auto hour = core::wholeNumber<int>(text.substr(11, 2));
    const auto minute = core::wholeNumber<int>(text.substr(14, 2));
    if (!month || !day || !year || !hour || !minute)
        return std::nullopt;
    // The year must parse but is then dropped, because comparableDate always uses the year 2000.
    return comparableDate(*month, *day, *hour, *minute);
}

} // namespace

double comparableDate(int month, int day, int hour, int minute) {
    // When encodeDayNumber gives no value, the result is 0, the same as the date of a missing
    // file.
    return core::encodeDayNumber(2000, month, day, hour, minute).value_or(0);
}

LocalFacts localFacts(const std::filesystem::path& file) {
    struct stat info {};
    // A failed stat or a file that is not regular gives the zero facts of a missing file.
    if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return {};
    LocalFacts facts;
    facts.size = info.st_size;
    if (const auto pairs = crlfPairsOfTextFile(file))
        facts.size -= *pairs;
    std::tm utc{};
    // Only whole seconds are read, and gmtime_r turns them into UTC parts. If it fails, the date
    // stays 0.
    const std::time_t written = info.st_mtim.tv_sec;
    if (::gmtime_r(&written, &utc) != nullptr)
        facts.date = comparableDate(utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min);
    return facts;
}

double remoteDate(std::string_view text) {
    if (const auto exact = exactUtcDate(text))
        return *exact;
    // Any month result below 1 becomes month 1.
    const int month = std::max(1, core::monthFromName(text));
    const auto blank = text.find(' ');
    if (blank == std::string_view::npos)
        return comparableDate(month, 1, 12, 0);
    const auto dayStart = text.find_first_not_of(' ', blank);
    if (dayStart == std::string_view::npos)
        return comparableDate(month, 1, 12, 0);
    // For a one-digit day after two blanks, dayText is the digit plus a blank, so only the digit
    // is parsed. A day that does not parse becomes 1.
    const auto dayText = text.substr(dayStart, 2);
    int day =
        core::wholeNumber<int>(dayText.size() == 2 && dayText[1] == ' ' ? dayText.substr(0, 1) : dayText)
            .value_or(1);
    int hour = 12;
    int minute = 0;
    const auto rest = text.substr(std::min(text.size(), dayStart + 2));
    // Without a colon, as when a year stands in place of the time, the time stays 12:00. For
    // example, " 08:49" loses its leading blank and gives hour 8 and minute 49.
    if (const auto colon = rest.find(':'); colon != std::string_view::npos) {
        std::string_view hourText = rest.substr(0, colon);
        while (!hourText.empty() && hourText.front() == ' ')
            hourText.remove_prefix(1);
        hour = core::wholeNumber<int>(hourText).value_or(12);
        minute = core::wholeNumber<int>(rest.substr(colon + 1, 2)).value_or(0);
    }
    return comparableDate(month, day, hour, minute);
}

Comparison compareWithEntry(const LocalFacts& local, const ftp::MFtpFileInfo& remote, bool withDates) {
    const auto remoteSize = static_cast<std::int64_t>(remote.SizeValue());
    // For sizes 1200 and 1198 this reads "Size Local:1200~Remote:1198". With dates, the date part
    // comes first, followed by "; ".
    const std::string sizes =
        "Size Local:" + std::to_string(local.size) + "~Remote:" + std::to_string(remoteSize);
    if (!withDates)
        return {local.size == remoteSize, sizes};
    const double theirs = remoteDate(remote.Date());
    return {local.size == remoteSize && local.date == theirs,
            "Date Local:" + dateText(local.date) + "~Remote:" + dateText(theirs) + "; " + sizes};
}

// Level 1 transfers a missing or differing file, level 2 only a missing one, and level 3 any file
// that is not equal. Every other level transfers everything.
bool shouldTransfer(int level, bool found, bool equal) {
    switch (level) {
    case 1:
        return !found || !equal;
    case 2:
        return !found;
    case 3:
        return !equal;
    default:
        return true;
    }
}

} // namespace velmora::trenko
