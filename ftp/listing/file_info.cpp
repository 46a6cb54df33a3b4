/*
 * Stores directory entries compactly and rebuilds them on demand. Add and AddFields both go
 * through pack, which joins slots 0 to 8 into one string and records where each slot ends, leaving
 * slot 2 out. Add also keeps slots 9 and up as separate strings, cut after the last one that is
 * not empty. GetEntry, NameAt and IndexOfName read the packed slots back through Record::slot as
 * views into that string.
 */
#include "ftp/listing/file_info.hpp"

#include <algorithm>
#include <charconv>
#include <utility>

namespace velmora::ftp {

namespace {

// pack copies no text for this slot, so its end equals the end of slot 1 and it always reads back
// empty.
constexpr std::size_t kSkippedSlot = 2;

char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalIgnoringAsciiCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

} // namespace

std::uint64_t sizeFromText(std::string_view size) {
    std::uint64_t value = 0;
    const char* end = size.data() + size.size();
    if (size.empty() || size.front() < '0' || size.front() > '9')
        return 0;
    // from_chars must use up the whole text: "12k" stops at 'k' and gives 0, and a value above
    // 2^64-1 reports result_out_of_range and gives 0.
    const auto [stop, error] = std::from_chars(size.data(), end, value);
    return error == std::errc() && stop == end ? value : 0;
}

std::string_view TMFtpFileInfoList::Record::slot(std::size_t index) const {
    // A slot runs from the previous slot's end to its own. For "drwx", "Jan 1", skipped, "", "a",
    // the ends are 4, 9, 9, 9, 10, so slot 4 is the range [9,10), which is "a".
    const std::size_t begin = index == 0 ? 0 : ends[index - 1];
    return std::string_view(packedText).substr(begin, ends[index] - begin);
}

TMFtpFileInfoList::Record TMFtpFileInfoList::pack(const std::array<std::string_view, kPackedSlots>& texts,
                                                  bool isDirectory, bool isLink) {
    Record record;
    std::size_t length = 0;
    // The first pass adds up the lengths so that reserve allocates once before the texts are
    // appended.
    for (std::size_t slot = 0; slot < kPackedSlots; ++slot)
        length += slot == kSkippedSlot ? 0 : texts[slot].size();
    record.packedText.reserve(length);
    for (std::size_t slot = 0; slot < kPackedSlots; ++slot) {
        if (slot != kSkippedSlot)
            record.packedText += texts[slot];
        // An end is recorded even for the skipped slot, which gives it an empty range.
        record.ends[slot] = record.packedText.size();
    }
    record.isDirectory = isDirectory;
    record.isLink = isLink;
    return record;
}

void TMFtpFileInfoList::Clear() {
    entries_.clear();
}

void TMFtpFileInfoList::Add(MFtpFileInfo entry) {
    std::array<std::string_view, kPackedSlots> texts;
    // The views point into the entry's own strings, which stay alive until Add returns, and pack
    // copies them before any slot is moved out.
    std::copy_n(entry.Slots.begin(), kPackedSlots, texts.begin());
    Record record = pack(texts, entry.IsDirectory, entry.IsLink);
    std::size_t highEnd = MFtpFileInfo::kSlotCount;
    // Trailing empty high slots are not stored: with only slot 12 set, highEnd is 13 and four
    // strings (slots 9 to 12) are kept.
    while (highEnd > kPackedSlots && entry.Slots[highEnd - 1].empty())
        --highEnd;
    for (std::size_t slot = kPackedSlots; slot < highEnd; ++slot)
        record.highSlots.push_back(std::move(entry.Slots[slot]));
    entries_.push_back(std::move(record));
}

void TMFtpFileInfoList::AddFields(std::string_view attributes, std::string_view date, std::string_view name,
                                  std::string_view size, std::string_view link, std::string_view owner,
                                  std::string_view group, bool isDirectory, bool isLink) {
    std::array<std::string_view, kPackedSlots> texts;
    texts[MFtpFileInfo::kAttributesSlot] = attributes;
    texts[MFtpFileInfo::kDateSlot] = date;
    texts[MFtpFileInfo::kNameSlot] = name;
    texts[MFtpFileInfo::kSizeSlot] = size;
    texts[MFtpFileInfo::kLinkSlot] = link;
    texts[MFtpFileInfo::kOwnerSlot] = owner;
    texts[MFtpFileInfo::kGroupSlot] = group;
    entries_.push_back(pack(texts, isDirectory, isLink));
}

std::optional<MFtpFileInfo> TMFtpFileInfoList::GetEntry(std::size_t index) const {
    if (index >= entries_.size())
        return std::nullopt;
    const Record& record = entries_[index];
    MFtpFileInfo entry;
    for (std::size_t slot = 0; slot < kPackedSlots; ++slot)
        entry.Slots[slot] = record.slot(slot);
    // Slots past the stored high slots keep their default empty text.
    std::copy(record.highSlots.begin(), record.highSlots.end(), entry.Slots.begin() + kPackedSlots);
    entry.IsDirectory = record.isDirectory;
    entry.IsLink = record.isLink;
    return entry;
}

std::string_view TMFtpFileInfoList::NameAt(std::size_t index) const {
    // The view points into the record's packed string, so it is valid only while the list is left
    // unchanged.
    return index < entries_.size() ? entries_[index].slot(MFtpFileInfo::kNameSlot) : std::string_view();
}

std::optional<std::size_t> TMFtpFileInfoList::IndexOfName(std::string_view name) const {
    // This is a linear scan, so when names are duplicated, the first match wins.
    for (std::size_t index = 0; index < entries_.size(); ++index)
        if (equalIgnoringAsciiCase(entries_[index].slot(MFtpFileInfo::kNameSlot), name))
            return index;
    return std::nullopt;
}
void TMFtpFileInfoList::Assign(const TMFtpFileInfoList& other) {
    // Assigning a list to itself leaves it unchanged.
    if (&other != this)
        entries_ = other.entries_;
}

void TMFtpFileInfoList::AppendFrom(const TMFtpFileInfoList& other) {
    const std::size_t count = other.entries_.size();
    // Both the reserve and the count taken up front matter when other is this list. The reserve
    // means push_back never reallocates while other's entries are read, and the count stops the
    // loop once the list has doubled.
    entries_.reserve(entries_.size() + count);
    for (std::size_t index = 0; index < count; ++index)
        entries_.push_back(other.entries_[index]);
}

} // namespace velmora::ftp
