/*
 * Checks the list-file helpers. listLines splits text into lines, dropping a leading BOM, CR LF
 * ends and empty lines, while keeping trailing blanks, tabs and a lone CR inside a line.
 * readListFile gives an empty result for a missing file. writeListFile returns "" on success and
 * error text otherwise, and it refuses any entry containing LF, CR or NUL while leaving the old
 * file whole.
 */
#include "core/list_file.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

namespace {

using velmora::core::listLines;
using velmora::core::readListFile;
using velmora::core::writeListFile;
using velmora::testing::readFile;
using velmora::testing::TempFolder;
using velmora::testing::writeFile;
using Lines = std::vector<std::string>;

TEST(ListFile, ReadsEveryLineStyle) {
    const struct {
        std::string text;
        Lines expected;
    } cases[] = {
        {"a\nb\n", {"a", "b"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"\xEF\xBB\xBF"
         "a\r\nb",
         {"a", "b"}},
        {"\n\na\n\r\n\nb", {"a", "b"}},
        {"with blank \nx\ty\n", {"with blank ", "x\ty"}},
        {"lone\rcr\n", {"lone\rcr"}},
        {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(listLines(c.text), c.expected) << ::testing::PrintToString(c.text);
    EXPECT_FALSE(readListFile("/nonexistent/list.lst"));
}

TEST(ListFile, WritesWhatReadsBackAndRefusesLineBreaks) {
    TempFolder folder;
    const auto file = folder.path() / "files.txt";
    const Lines lines = {"/srv/a b", "/srv/ünï", "/srv/-x"};
    ASSERT_EQ(writeListFile(file, lines), "");
    EXPECT_EQ(readFile(file), "/srv/a b\n/srv/ünï\n/srv/-x\n");
    EXPECT_EQ(readListFile(file), lines);

    // The length 8 keeps the NUL inside the third entry.
    for (const std::string& bad : Lines{"x\n.bashrc", "cr\rname", std::string("nul\0name", 8)}) {
        EXPECT_NE(writeListFile(file, {"/srv/ok", bad}), "") << ::testing::PrintToString(bad);
        EXPECT_EQ(readListFile(file), lines) << "the old list stays whole";
    }
}

} // namespace
