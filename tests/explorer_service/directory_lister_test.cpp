/*
 * Checks the directory lister's text handling. decodeShellWord reads one shell-quoted word from a
 * given offset. parseListingLine splits an ls-style line into a record whose name must be quoted.
 * TFileList sorts records by a column number. OutputLines turns arriving byte chunks into whole
 * lines, or into bounded pieces when a line runs long. Each test feeds literal input and compares
 * the result with expected fields, so the cases record which forms are accepted.
 */
#include "explorer/service/directory_lister.hpp"

#include <gtest/gtest.h>

namespace velmora::explorer {
namespace {

// Every case decodes from offset 0. Adjacent quoted parts such as 'a'\''b' join into one name, and
// $'...' parts take octal, hex and letter escapes. The last case shows that a word stops after its
// closing quote, so the arrow and target after it are not part of the name.
TEST(DirectoryLister, ShellWordsAreDecodedWhole) {
    const struct {
        std::string word;
        std::string name;
    } cases[] = {
        {"'plain'", "plain"},          {"'a'\\''b'", "a'b"},     {"\"a'b\"", "a'b"},
        {"\"a'\\\"\\$b\"", "a'\"$b"},  {"'x'$'\\n''y'", "x\ny"}, {"$'tab\\there'", "tab\there"},
        {"$'\\303\\274'", "\xc3\xbc"}, {"$'\\x41'", "A"},        {"'$(touch X)'", "$(touch X)"},
        {"'a;b' -> 'target'", "a;b"},
    };
    for (const auto& c : cases) {
        std::size_t end = 0;
        EXPECT_EQ(decodeShellWord(c.word, 0, end), c.name) << c.word;
    }
}

TEST(DirectoryLister, ListingLines) {
    // The embedded quote and the words after the space all stay inside the one quoted name, so
    // none of them is read as another field. A line starting with '-' gives kind 1.
    const auto file = parseListingLine("-rw-r--r-- 1 alice staff 1234 Jan  5 12:30 'a'\\''b znknowncommand'");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->kind, 1);
    EXPECT_EQ(file->permissions, "-rw-r--r--");
    EXPECT_EQ(file->linkCount, 1);
    EXPECT_EQ(file->owner, "alice");
    EXPECT_EQ(file->group, "staff");
    EXPECT_EQ(file->size, 1234);
    EXPECT_EQ(file->date, "Jan  5 12:30");
    EXPECT_EQ(file->name, "a'b znknowncommand");
    // A tab between fields is accepted, and a name starting with a dash comes back as plain text.
    // A 'd' line gives kind 0.
    const auto folder = parseListingLine("drwxr-xr-x\t2 root root 4096 Dec 31  2024 '-rf'");
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->kind, 0);
    EXPECT_EQ(folder->name, "-rf");
    // A non-numeric link count and size fall back to 0 rather than rejecting the line. An 'l' line
    // gives kind 2, and its name ends before the arrow.
    const auto odd = parseListingLine("lrwxrwxrwx x root root big Jan  5 12:30 'dangling' -> 'gone'");
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->kind, 2);
    EXPECT_EQ(odd->linkCount, 0);
    EXPECT_EQ(odd->size, 0);
    EXPECT_EQ(odd->name, "dangling");
    // Summary lines, separators and an unquoted name give no record.
    EXPECT_FALSE(parseListingLine("total 12"));
    EXPECT_FALSE(parseListingLine("--"));
    EXPECT_FALSE(parseListingLine("-rw-r--r-- 1 a b 5 Jan  5 12:30 unquoted"));
}

TEST(DirectoryLister, SortingByColumn) {
    TFileList list;
    for (const auto& [name, size, date] : std::vector<std::tuple<std::string, std::int64_t, std::string>>{
             {"b", 10, "Jan  2"}, {"A", 9, "Jan  1"}, {"c", 100, "Feb  1"}})
        list.add({"", 1, "", 1, "", "", size, date, name});
    list.sort(0, true);
    EXPECT_EQ(list.at(0).name, "A");
    EXPECT_EQ(list.at(2).name, "c");
    // Column 4 descending orders by size, 100, 10, 9, which puts c first and A last.
    list.sort(4, false);
    EXPECT_EQ(list.at(0).name, "c");
    EXPECT_EQ(list.at(2).name, "A");
    // Ascending text comparison puts "Feb  1" before both "Jan" dates, so c comes first.
    list.sort(5, true); // as text
    EXPECT_EQ(list.at(0).name, "c");
}

TEST(OutputLines, LinesPiecesAndTheRest) {
    OutputLines output;
    // The CR before the LF is dropped, and the trailing "tw" is held until its line end arrives.
    output.add("one\r\ntw");
    EXPECT_EQ(output.next(), "one");
    EXPECT_EQ(output.next(), std::nullopt) << "a line without its end waits";
    // The 200 KiB run has no newline after it, yet it must still come out.
    output.add("o\n" + QByteArray(200 * 1024, 'x'));
    EXPECT_EQ(output.next(), "two");
    std::size_t pieces = 0;
    qsizetype bytes = 0;
    // Three bounded pieces come out, while the remainder stays held because it has no line end.
    while (const auto piece = output.next()) {
        ++pieces;
        bytes += piece->size();
    }
    EXPECT_EQ(pieces, 3u) << "a long line comes in bounded pieces";
    // next(true) hands over whatever is held even without a line end, and a second call finds
    // nothing left.
    const auto rest = output.next(true);
    ASSERT_TRUE(rest);
    EXPECT_EQ(bytes + rest->size(), 200 * 1024) << "nothing is lost";
    EXPECT_EQ(output.next(true), std::nullopt);
}

} // namespace
} // namespace velmora::explorer
