#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::ftp {

// A size column as a number: the decimal digits of the whole text, 0 for a text that is not a
// number (empty, "<DIR>", signs, blanks, or more than 64 bits).
std::uint64_t sizeFromText(std::string_view size);

// One directory entry: 29 text slots numbered 0 to 28 and two flags. The parser fills the
// slots that have named accessors below (0, 1 and 4 to 8); slot 3 stays empty, and slot 2 and
// slots 9 to 28 are spare.
struct MFtpFileInfo {
    static constexpr std::size_t kSlotCount = 29;
    static constexpr std::size_t kAttributesSlot = 0;
    static constexpr std::size_t kDateSlot = 1;
    static constexpr std::size_t kNameSlot = 4;
    static constexpr std::size_t kSizeSlot = 5;
    static constexpr std::size_t kLinkSlot = 6;
    static constexpr std::size_t kOwnerSlot = 7;
    static constexpr std::size_t kGroupSlot = 8;

    std::array<std::string, kSlotCount> Slots;
    // The parser's guess: true for directories and for links that seem to point at one.
    bool IsDirectory = false;
    // The entry is a symbolic link (a Unix line of type "l"), whatever it points at.
    bool IsLink = false;

    // The permission or attribute column as found, such as "drwxr-xr-x".
    std::string& Attributes() { return Slots[kAttributesSlot]; }
    const std::string& Attributes() const { return Slots[kAttributesSlot]; }
    // The date as the listing style gives it (see ListingParser).
    std::string& Date() { return Slots[kDateSlot]; }
    const std::string& Date() const { return Slots[kDateSlot]; }
    std::string& Name() { return Slots[kNameSlot]; }
    const std::string& Name() const { return Slots[kNameSlot]; }
    // The size column as found (decimal text); SizeValue() gives it as a number.
    std::string& Size() { return Slots[kSizeSlot]; }
    const std::string& Size() const { return Slots[kSizeSlot]; }
    // For links the text from "->" on ("-> /pub/x"); for EPLF lines the identifier fact.
    std::string& Link() { return Slots[kLinkSlot]; }
    const std::string& Link() const { return Slots[kLinkSlot]; }
    std::string& Owner() { return Slots[kOwnerSlot]; }
    const std::string& Owner() const { return Slots[kOwnerSlot]; }
    std::string& Group() { return Slots[kGroupSlot]; }
    const std::string& Group() const { return Slots[kGroupSlot]; }

    std::uint64_t SizeValue() const { return sizeFromText(Size()); }

    bool operator==(const MFtpFileInfo&) const = default;
};

// An ordered list of entries, kept as a vector of compact records rather than one list per
// slot: a record holds the texts of slots 0 to 8 packed into one string with their end
// offsets, slots 9 to 28 only up to the last one that is not empty, and both flags. Slot 2 is
// never stored: an entry read back has slot 2 empty.
class TMFtpFileInfoList {
public:
    void Clear();
    void Add(MFtpFileInfo entry);
    // The same as Add with a record holding these slots and flags, every other slot empty.
    void AddFields(std::string_view attributes, std::string_view date, std::string_view name,
                   std::string_view size, std::string_view link, std::string_view owner,
                   std::string_view group, bool isDirectory, bool isLink);
    // The entry at `index` as it was added (slot 2 empty); empty when index >= Count().
    std::optional<MFtpFileInfo> GetEntry(std::size_t index) const;
    // The name of the entry at `index` without copying it; empty when index >= Count().
    std::string_view NameAt(std::size_t index) const;
    // The first entry whose name equals `name`, ASCII letter case ignored; empty when none.
    std::optional<std::size_t> IndexOfName(std::string_view name) const;
    // Clear, then the entries of `other` in order.
    void Assign(const TMFtpFileInfoList& other);
    // The entries of `other` appended in order; appending a list to itself doubles it.
    void AppendFrom(const TMFtpFileInfoList& other);
    std::size_t Count() const { return entries_.size(); }

private:
    // Slots below this one are packed; slot 2 among them stays empty.
    static constexpr std::size_t kPackedSlots = 9;

    struct Record {
        std::string packedText;                       // slots 0..8, one after the other
        std::array<std::size_t, kPackedSlots> ends{}; // end of each slot in packedText
        std::vector<std::string> highSlots;           // slots 9.. up to the last one not empty
        bool isDirectory = false;
        bool isLink = false;

        std::string_view slot(std::size_t index) const;
    };

    static Record pack(const std::array<std::string_view, kPackedSlots>& texts, bool isDirectory,
                       bool isLink);

    std::vector<Record> entries_;
};

} // namespace velmora::ftp
