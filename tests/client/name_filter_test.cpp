/*
 * Checks NameFilter, which passes or rejects file names by a list of masks. An ignore list rejects
 * names that match, an allow list passes only names that match, and load builds the list from a
 * file in a folder.
 */
#include "client/name_filter.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

using namespace velmora::client;
using velmora::testing::TempFolder;
using velmora::testing::writeFile;

namespace {

TEST(NameFilterTest, KindsAndEmptyLists) {
    EXPECT_TRUE(NameFilter().passes("anything"));
    EXPECT_TRUE(NameFilter(FilterKind::Ignore, {}).passes("anything"));
    EXPECT_FALSE(NameFilter(FilterKind::Allow, {}).passes("anything"));
    // Matching ignores letter case and supports character ranges: DATA7.bin fits data[0-9].bin,
    // while dataX.bin does not.
    const NameFilter allow(FilterKind::Allow, {"*.TXT", "data[0-9].bin"});
    EXPECT_TRUE(allow.passes("a.txt"));
    EXPECT_TRUE(allow.passes("DATA7.bin"));
    EXPECT_FALSE(allow.passes("dataX.bin"));
    TempFolder folder;
    // Without upload.allow in the folder the allow list is empty and rejects every name. A file
    // for the upload prefix is not read for download.
    EXPECT_FALSE(NameFilter::load(FilterKind::Allow, folder.path(), "upload").passes("a"));
    writeFile(folder.path() / "upload.allow", "a*\n");
    EXPECT_TRUE(NameFilter::load(FilterKind::Allow, folder.path(), "upload").passes("abc"));
    EXPECT_FALSE(NameFilter::load(FilterKind::Allow, folder.path(), "download").passes("abc"));
}

// A mask given twice in another letter case counts once, and the masks come sorted.
TEST(NameFilterTest, MasksOnceEachInOrder) {
    const NameFilter ignore(FilterKind::Ignore, {"*.tmp", "*.bak", "*.TMP", ""});
    EXPECT_EQ(ignore.masks(), (std::vector<std::string>{"*.bak", "*.tmp"}));
    EXPECT_FALSE(ignore.passes("x.Tmp"));
    EXPECT_TRUE(ignore.passes("x.txt"));
}

} // namespace
