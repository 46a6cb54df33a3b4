/*
 * Tests the FTP listing entry record, its list and the server-type enumeration, only through their
 * public calls. The enumeration checks pin chosen ordinals and names, then walk every ordinal
 * below kServerTypeCount to prove each one converts and has its own name. sizeFromText gets both
 * decimal and malformed text. makeEntry fills every named field, so the list tests can compare
 * whole records: a stored record comes back with slot 2 empty, AddFields matches Add, name lookup
 * folds ASCII case only, and Assign, AppendFrom and Clear are also tried on the list itself and on
 * an empty list.
 */
#include "ftp/listing/file_info.hpp"
#include "ftp/listing/server_type.hpp"

#include <gtest/gtest.h>
#include <limits>
#include <set>
#include <string>

namespace velmora::ftp {
namespace {

TEST(ServerType, OrdinalsAndNamesAreFixed) {
    // The type must stay one byte wide, and the listed ordinals and names must not move; the loop
    // after the table covers every ordinal between them.
    static_assert(sizeof(TMFtpServerType) == 1);
    const struct {
        int ordinal;
        TMFtpServerType type;
        const char* name;
    } fixed[] = {
        {0, TMFtpServerType::ftpstAutoDetect, "ftpstAutoDetect"},
        {2, TMFtpServerType::ftpstUNIX, "ftpstUNIX"},
        {10, TMFtpServerType::ftpstVmsMultinet, "ftpstVmsMultinet"},
        {14, TMFtpServerType::ftpstVMVPS, "ftpstVMVPS"},
        {19, TMFtpServerType::ftpWarFTPD, "ftpWarFTPD"},
        {21, TMFtpServerType::ftpstNetPresenz, "ftpstNetPresenz"},
        {22, TMFtpServerType::ftpstIIS, "ftpstIIS"},
    };
    for (const auto& f : fixed) {
        EXPECT_EQ(static_cast<int>(f.type), f.ordinal);
        EXPECT_EQ(serverTypeFromOrdinal(f.ordinal), f.type);
        EXPECT_EQ(serverTypeName(f.type), f.name);
    }

    std::set<std::string_view> names;
    // Each ordinal from 0 to kServerTypeCount - 1 must convert, and the set gathers the names, so
    // a repeated name would leave names.size() short of kServerTypeCount.
    for (int ordinal = 0; ordinal < kServerTypeCount; ++ordinal) {
        const std::optional<TMFtpServerType> type = serverTypeFromOrdinal(ordinal);
        ASSERT_TRUE(type) << ordinal;
        EXPECT_TRUE(serverTypeName(*type).starts_with("ftp")) << ordinal;
        names.insert(serverTypeName(*type));
    }
    EXPECT_EQ(names.size(), static_cast<std::size_t>(kServerTypeCount));
    EXPECT_FALSE(serverTypeFromOrdinal(-1));
    EXPECT_FALSE(serverTypeFromOrdinal(kServerTypeCount));
    // 258 is 256 + 2, so a conversion that wrapped into one byte would give ftpstUNIX (ordinal 2);
    // it must be rejected instead.
    EXPECT_FALSE(serverTypeFromOrdinal(256 + 2));
    // A value of 200 cast into the enum has no name and must give an empty string.
    EXPECT_EQ(serverTypeName(static_cast<TMFtpServerType>(200)), "");
}

TEST(SizeFromText, ReadsDecimalSizesAndTakesAnythingElseAsZero) {
    const struct {
        const char* text;
        std::uint64_t expected;
    } cases[] = {
        {"0", 0},
        {"4096", 4096},
        {"5368709120", 5368709120ULL},
        {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
        {"18446744073709551616", 0},
        {"", 0},
        {"<DIR>", 0},
        {"-1", 0},
        {"+5", 0},
        {" 12", 0},
        {"12 ", 0},
        {"3/4", 0},
        {"12k", 0},
    };
    // Only plain digits that fit are read: 18446744073709551615 (2^64 - 1) is kept, one more
    // overflows to 0, and any sign, blank, unit or separator also gives 0.
    for (const auto& c : cases)
        EXPECT_EQ(sizeFromText(c.text), c.expected) << '"' << c.text << '"';
    MFtpFileInfo entry;
    // Twelve digits do not fit in 32 bits, so SizeValue must read the Size text as a 64-bit
    // number.
    entry.Size() = "123456789012";
    EXPECT_EQ(entry.SizeValue(), 123456789012ULL);
}

// Every field is derived from the arguments, so two entries are equal only if all of them survive
// storage; the size text is the name's length, so "full" gives "4".
MFtpFileInfo makeEntry(const std::string& name, bool isDirectory = false, bool isLink = false) {
    MFtpFileInfo entry;
    entry.Attributes() = isDirectory ? "drwxr-xr-x" : "-rw-r--r--";
    entry.Date() = "Jan 01 2005";
    entry.Name() = name;
    entry.Size() = std::to_string(name.size());
    entry.Link() = isLink ? "-> target" : "";
    entry.Owner() = "owner of " + name;
    entry.Group() = "group";
    entry.IsDirectory = isDirectory;
    entry.IsLink = isLink;
    return entry;
}

TEST(FileInfoList, KeepsEverySlotButTheSecondAndBothFlags) {
    MFtpFileInfo full = makeEntry("full", true, true);
    // Each slot gets its own long text, so every slot is checked after the record goes through the
    // list.
    for (std::size_t slot = 0; slot < MFtpFileInfo::kSlotCount; ++slot)
        full.Slots[slot] = "slot " + std::to_string(slot) + " with a text longer than a short string";
    MFtpFileInfo sparse = makeEntry("sparse");
    // This record has one high slot set besides makeEntry's fields, so a mostly empty record is
    // checked too.
    sparse.Slots[17] = "only high slot";

    TMFtpFileInfoList list;
    list.Add(full);
    list.Add(sparse);
    ASSERT_EQ(list.Count(), 2u);

    MFtpFileInfo expectedFull = full;
    // The list gives back slot 2 empty and keeps every other slot, so the expected record clears
    // only that slot.
    expectedFull.Slots[2].clear();
    EXPECT_EQ(list.GetEntry(0), expectedFull);
    EXPECT_EQ(list.GetEntry(1), sparse);
    EXPECT_EQ(list.NameAt(1), "sparse");
    // Past the end, GetEntry gives an empty result and NameAt an empty string.
    EXPECT_FALSE(list.GetEntry(2));
    EXPECT_EQ(list.NameAt(2), "");
}

TEST(FileInfoList, AddFieldsEqualsAddingTheRecord) {
    const MFtpFileInfo entry = makeEntry("linked", true, true);
    TMFtpFileInfoList byRecord;
    byRecord.Add(entry);
    TMFtpFileInfoList byFields;
    byFields.AddFields(entry.Attributes(), entry.Date(), entry.Name(), entry.Size(), entry.Link(),
                       entry.Owner(), entry.Group(), entry.IsDirectory, entry.IsLink);
    // Both ways of adding must give the same record, and it must equal the input.
    EXPECT_EQ(byFields.GetEntry(0), byRecord.GetEntry(0));
    EXPECT_EQ(byFields.GetEntry(0), entry);
}

TEST(FileInfoList, IndexOfNameIgnoresAsciiCaseOnly) {
    TMFtpFileInfoList list;
    for (const char* name : {"readme.txt", "Pub", "PUB", "\xc4rger", "x"})
        list.Add(makeEntry(name));
    EXPECT_EQ(list.IndexOfName("README.TXT"), 0u);
    // "Pub" and "PUB" both match "pub", and the lower index wins.
    EXPECT_EQ(list.IndexOfName("pub"), 1u) << "the first of equal names";
    EXPECT_EQ(list.IndexOfName("\xc4RGER"), 3u);
    // Byte 0xC4 matches only itself, even though it differs from 0xE4 by the same 0x20 bit as an
    // ASCII case pair.
    EXPECT_FALSE(list.IndexOfName("\xe4rger")) << "letters outside ASCII compare exactly";
    EXPECT_FALSE(list.IndexOfName("pu"));
    // A name must match in full, so a prefix such as "pu" finds nothing, and neither does an empty
    // name.
    EXPECT_FALSE(list.IndexOfName(""));
    EXPECT_FALSE(TMFtpFileInfoList().IndexOfName("x"));
}

TEST(FileInfoList, AssignAppendAndClear) {
    TMFtpFileInfoList files;
    files.Add(makeEntry("a"));
    files.Add(makeEntry("b"));
    TMFtpFileInfoList folders;
    folders.Add(makeEntry("dir", true));

    TMFtpFileInfoList all;
    all.Add(makeEntry("old"));
    // Assign replaces what was there, so "old" is gone and the count is 3 once the single folder
    // is appended.
    all.Assign(files);
    all.AppendFrom(folders);
    ASSERT_EQ(all.Count(), 3u);
    EXPECT_EQ(all.NameAt(0), "a");
    EXPECT_EQ(all.NameAt(1), "b");
    EXPECT_EQ(all.GetEntry(2), makeEntry("dir", true));
    EXPECT_EQ(files.Count(), 2u) << "the source stays as it was";

    // Appending a list to itself copies the three entries present at the call: 3 becomes 6, with
    // "a" at index 3 and "dir" at index 5.
    all.AppendFrom(all);
    ASSERT_EQ(all.Count(), 6u);
    EXPECT_EQ(all.NameAt(3), "a");
    EXPECT_EQ(all.NameAt(5), "dir");
    // Assigning a list to itself keeps all six entries.
    all.Assign(all);
    EXPECT_EQ(all.Count(), 6u);

    // After Clear, lookups fail both by index and by name.
    all.Clear();
    EXPECT_EQ(all.Count(), 0u);
    EXPECT_FALSE(all.GetEntry(0));
    EXPECT_FALSE(all.IndexOfName("a"));
}

} // namespace
} // namespace velmora::ftp
