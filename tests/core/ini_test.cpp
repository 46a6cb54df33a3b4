/*
 * Exercises IniFile end to end. parse turns text into sections and keys, the read methods look
 * them up with ASCII-only case folding, and the write methods edit lines in place but refuse text
 * that could not be parsed back. toText writes every line out again, keeping unedited lines byte
 * for byte. load and save cover the disk: a missing file loads as empty, and save replaces the
 * target through a temporary file while keeping its permissions. The expected strings fix the
 * output format: "Key=value" with no blanks, LF line ends, and an empty line before each appended
 * section.
 */
#include "core/ini.hpp"

#include <cstdlib>
#include <fstream>
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>

namespace velmora::core {
namespace {

namespace fs = std::filesystem;
using velmora::testing::readFile;
using velmora::testing::writeFile;




// Each key line is split at its first "=", so any later "=" stays in the value. Spaces and tabs
// around the key and the value are trimmed, and quotes, brackets and ";" inside a value are kept
// as they are.
TEST(Ini, KeyLinesSplitAtFirstEqualsAndAreTrimmed) {
    const IniFile ini = IniFile::parse("[Main]\n"
                                       "  Path = C:\\a=b\\c  \n"
                                       "Url=http://x/?a=1&b=2\n"
                                       "Empty=\n"
                                       "Bracket=[not a section]\n"
                                       "Quoted=\"kept as is\"\n"
                                       "Semi=a;b\n"
                                       "\tTabbed\t=\tvalue\t\n");
    EXPECT_EQ(ini.readString("Main", "Path", "?"), "C:\\a=b\\c");
    EXPECT_EQ(ini.readString("Main", "Url", "?"), "http://x/?a=1&b=2");
    // A key with an empty value still exists, so readString gives "" here rather than the default
    // "?".
    EXPECT_EQ(ini.readString("Main", "Empty", "?"), "");
    EXPECT_TRUE(ini.valueExists("Main", "Empty"));
    EXPECT_EQ(ini.readString("Main", "Bracket", "?"), "[not a section]");
    EXPECT_EQ(ini.readString("Main", "Quoted", "?"), "\"kept as is\"");
    EXPECT_EQ(ini.readString("Main", "Semi", "?"), "a;b");
    EXPECT_EQ(ini.readString("Main", "Tabbed", "?"), "value");
    EXPECT_EQ(ini.readString("Main", "Missing", "fallback"), "fallback");
    // keys lists the keys in the order they appear in the text.
    EXPECT_EQ(ini.keys("Main"),
              (std::vector<std::string>{"Path", "Url", "Empty", "Bracket", "Quoted", "Semi", "Tabbed"}));
}

TEST(Ini, LookupIgnoresCaseAndKeepsFirstWrittenCase) {
    IniFile ini = IniFile::parse("[Window]\nLeft=10\n");
    EXPECT_EQ(ini.readString("WINDOW", "left", ""), "10");
    EXPECT_TRUE(ini.sectionExists("window"));
    EXPECT_TRUE(ini.valueExists("wInDoW", "LEFT"));

    // Writing "LEFT" updates the existing "Left" line and keeps its spelling. Writing "TOP" after
    // "Top" overwrites the key just added instead of adding a second one.
    EXPECT_TRUE(ini.writeString("WINDOW", "LEFT", "20"));
    EXPECT_TRUE(ini.writeString("window", "Top", "5"));
    EXPECT_TRUE(ini.writeString("window", "TOP", "6"));
    EXPECT_TRUE(ini.writeString("NewOne", "Key", "v"));
    EXPECT_TRUE(ini.writeString("NEWONE", "KEY", "w"));
    // Section names also keep their first spelling, and a section created by a write is appended
    // after the existing ones.
    EXPECT_EQ(ini.sections(), (std::vector<std::string>{"Window", "NewOne"}));
    EXPECT_EQ(ini.keys("WINDOW"), (std::vector<std::string>{"Left", "Top"}));
    // The appended section is preceded by an empty line, and a new key goes straight after the
    // last key of its section.
    EXPECT_EQ(ini.toText(), "[Window]\nLeft=20\nTop=6\n\n[NewOne]\nKey=w\n");
}

// Only A to Z and a to z fold, so multi-byte letters must match byte for byte, unlike in
// matchesMask, which folds them.
TEST(Ini, CaseFoldingIsAsciiOnly) {
    const IniFile ini = IniFile::parse("[\xC3\x89t\xC3\xA9]\nK=1\n");
    EXPECT_TRUE(ini.sectionExists("\xC3\x89T\xC3\xA9"));  // ÉTÉ: ASCII letters folded
    EXPECT_FALSE(ini.sectionExists("\xC3\xA9t\xC3\xA9")); // été: É and é differ
}

TEST(Ini, DuplicateKeysFirstWinsAndWritesUpdateTheFirst) {
    IniFile ini = IniFile::parse("[S]\nKey=first\nkey=second\n[s]\nKEY=third\nOnlyHere=x\n");
    // The first match in file order wins: [S] and the repeated [s] are searched as one section.
    EXPECT_EQ(ini.readString("S", "key", ""), "first");
    EXPECT_EQ(ini.readString("S", "OnlyHere", ""), "x"); // the repeated section is looked up too
    EXPECT_EQ(ini.sections(), std::vector<std::string>{"S"});
    EXPECT_EQ(ini.keys("S"), (std::vector<std::string>{"Key", "OnlyHere"}));

    // A write changes only that first line, and the later duplicates stay in the text untouched.
    EXPECT_TRUE(ini.writeString("s", "KEY", "changed"));
    EXPECT_EQ(ini.toText(), "[S]\nKey=changed\nkey=second\n[s]\nKEY=third\nOnlyHere=x\n");

    // deleteKey removes every line with that key in both copies of the section but keeps both
    // headers.
    ini.deleteKey("S", "key");
    EXPECT_FALSE(ini.valueExists("S", "key"));
    EXPECT_EQ(ini.toText(), "[S]\n[s]\nOnlyHere=x\n");

    // eraseSection drops both headers with their lines, so the text becomes empty.
    ini.eraseSection("S");
    EXPECT_FALSE(ini.sectionExists("s"));
    EXPECT_EQ(ini.toText(), "");
}

// Lines before the first header belong to no section, not even the one with the empty name. Lines
// without "=" or with an empty key are skipped. An unclosed "[broken" is not a header, so Real
// stays in A. A header may have blanks around it and text after "]", and its name is trimmed. "[]"
// opens a section whose name is empty.
TEST(Ini, LinesOutsideSectionsAndOddLines) {
    const IniFile ini = IniFile::parse("Loose=1\n"
                                       "; comment\n"
                                       "[A]\n"
                                       "; Commented=1\n"
                                       "no equals sign\n"
                                       "=\n"
                                       "==\n"
                                       "=value without key\n"
                                       "[broken\n"
                                       "Real=yes\n"
                                       "  [ Spaced Name ]  trailing text\n"
                                       "Inner=2\n"
                                       "[]\n"
                                       "Nameless=3\n");
    EXPECT_FALSE(ini.valueExists("", "Loose"));
    EXPECT_FALSE(ini.valueExists("A", "; Commented"));
    EXPECT_FALSE(ini.valueExists("A", "Commented"));
    EXPECT_EQ(ini.keys("A"), std::vector<std::string>{"Real"});
    EXPECT_EQ(ini.readString("Spaced Name", "Inner", ""), "2");
    EXPECT_EQ(ini.readString("", "Nameless", ""), "3");
    EXPECT_EQ(ini.sections(), (std::vector<std::string>{"A", "Spaced Name", ""}));
}

// Unchanged text comes back exactly, including comments, empty lines and the blanks around "=".
TEST(Ini, CommentsAndUnchangedLinesAreWrittenBack) {
    const std::string text = "; settings of the window\n"
                             "[Window]\n"
                             "; size in pixels\n"
                             "Width = 800\n"
                             "Height=600\n"
                             "\n"
                             "[Other]\n"
                             "x=1\n";
    IniFile ini = IniFile::parse(text);
    EXPECT_EQ(ini.toText(), text);

    // Height is rewritten in place without blanks, and Left goes after Height, before the empty
    // line that ends the section.
    EXPECT_TRUE(ini.writeInteger("Window", "Height", 700));
    EXPECT_TRUE(ini.writeString("Window", "Left", "3"));
    EXPECT_EQ(ini.toText(), "; settings of the window\n"
                            "[Window]\n"
                            "; size in pixels\n"
                            "Width = 800\n"
                            "Height=700\n"
                            "Left=3\n"
                            "\n"
                            "[Other]\n"
                            "x=1\n");
}

// Refused are empty or blank keys, keys that contain "=" or start with ";" or "[", CR or LF
// anywhere, and section names with "]" or LF. A refused write does not even add an empty section,
// so toText stays "".
TEST(Ini, WritesThatCouldNotBeReadBackAreRefused) {
    IniFile ini;
    EXPECT_FALSE(ini.writeString("S", "", "v"));
    EXPECT_FALSE(ini.writeString("S", "   ", "v"));
    EXPECT_FALSE(ini.writeString("S", "a=b", "v"));
    EXPECT_FALSE(ini.writeString("S", ";key", "v"));
    EXPECT_FALSE(ini.writeString("S", "[key", "v]"));
    EXPECT_FALSE(ini.writeString("S", "key", "two\nlines"));
    EXPECT_FALSE(ini.writeString("S", "key", "cr\rhere"));
    EXPECT_FALSE(ini.writeString("S", "multi\nline", "v"));
    EXPECT_FALSE(ini.writeString("a]b", "key", "v"));
    EXPECT_FALSE(ini.writeString("a\nb", "key", "v"));
    EXPECT_EQ(ini.toText(), "");

    // Values keep "=", "[" and quotes; blanks around them are trimmed as on reading.
    EXPECT_TRUE(ini.writeString(" S ", " key ", "  a=[b] \"c\"  "));
    EXPECT_EQ(ini.toText(), "[S]\nkey=a=[b] \"c\"\n");
    EXPECT_EQ(IniFile::parse(ini.toText()).readString("S", "key", ""), "a=[b] \"c\"");
}

// readInteger accepts an optional sign and decimal digits, with blanks around them trimmed. Hex,
// fractions, trailing text, a lone sign, an empty value, a missing key and anything outside the
// int64 range all give the default, -1 here.
TEST(Ini, Integers) {
    const IniFile ini = IniFile::parse("[N]\n"
                                       "plain=42\nnegative=-17\nplus=+8\nspaced= 5 \n"
                                       "hex=0x10\nfloat=1.5\ntext=abc\nempty=\nsign=-\ntrailing=12x\n"
                                       "max=9223372036854775807\nmin=-9223372036854775808\n"
                                       "over=9223372036854775808\nunder=-9223372036854775809\n");
    struct Case {
        std::string_view key;
        std::int64_t expected;
    };
    // Both int64 bounds read back exactly, and one past either bound falls back to the default.
    const Case cases[] = {
        {"plain", 42},      {"negative", -17},  {"plus", 8},   {"spaced", 5}, {"hex", -1},
        {"float", -1},      {"text", -1},       {"empty", -1}, {"sign", -1},  {"trailing", -1},
        {"max", INT64_MAX}, {"min", INT64_MIN}, {"over", -1},  {"under", -1}, {"missing", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ini.readInteger("N", c.key, -1), c.expected) << c.key;

    // writeInteger stores plain decimal text, which reads back as the same number even at
    // INT64_MIN.
    IniFile written;
    EXPECT_TRUE(written.writeInteger("N", "v", INT64_MIN));
    EXPECT_EQ(written.readInteger("N", "v", 0), INT64_MIN);
    EXPECT_EQ(written.readString("N", "v", ""), "-9223372036854775808");
}

// "0" and "false" in any case read as false. "1", "2" and "true" in any case read as true. "yes"
// and an empty value give the default, which is why "yes" is read with both defaults.
TEST(Ini, Booleans) {
    const IniFile ini = IniFile::parse("[B]\none=1\nzero=0\ntwo=2\nT=TRUE\nf=False\nyes=yes\nempty=\n");
    EXPECT_TRUE(ini.readBool("B", "one", false));
    EXPECT_FALSE(ini.readBool("B", "zero", true));
    EXPECT_TRUE(ini.readBool("B", "two", false));
    EXPECT_TRUE(ini.readBool("B", "t", false));
    EXPECT_FALSE(ini.readBool("B", "F", true));
    EXPECT_TRUE(ini.readBool("B", "yes", true));
    EXPECT_FALSE(ini.readBool("B", "yes", false));
    EXPECT_TRUE(ini.readBool("B", "empty", true));
    EXPECT_FALSE(ini.readBool("B", "missing", false));

    // writeBool stores 1 or 0.
    IniFile written;
    EXPECT_TRUE(written.writeBool("B", "on", true));
    EXPECT_TRUE(written.writeBool("B", "off", false));
    EXPECT_EQ(written.toText(), "[B]\non=1\noff=0\n");
}

TEST(Ini, EncodingsAndLineEnds) {
    // UTF-8 with BOM and CR LF.
    const IniFile withBom = IniFile::parse("\xEF\xBB\xBF[S]\r\nName=caf\xC3\xA9\r\nNext=2\r\n");
    EXPECT_EQ(withBom.sections(), std::vector<std::string>{"S"});
    EXPECT_EQ(withBom.readString("S", "Name", ""), "caf\xC3\xA9");
    EXPECT_EQ(withBom.readString("S", "Next", ""), "2");
    EXPECT_EQ(withBom.toText(), "[S]\nName=caf\xC3\xA9\nNext=2\n");

    // Latin-1: not valid UTF-8, so every byte is one character.
    const IniFile latin1 = IniFile::parse("[S\xE9]\nName=caf\xE9\n");
    EXPECT_EQ(latin1.readString("S\xC3\xA9", "Name", ""), "caf\xC3\xA9");

    // Lone CR, LF, CR LF mixed, and no line end after the last line.
    const IniFile mixed = IniFile::parse("[S]\ra=1\nb=2\r\nc=3");
    EXPECT_EQ(mixed.keys("S"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(mixed.readString("S", "c", ""), "3");
    // A CR CR LF is an empty line and a line end.
    EXPECT_EQ(IniFile::parse("[S]\r\r\nd=4\r\n").readString("S", "d", ""), "4");
}

TEST(Ini, HostileInput) {
    // 1 << 20 is 1048576. The long value is kept whole, and the unclosed line of "[" is not a
    // header and is skipped.
    const std::string longValue(1 << 20, 'v');
    const IniFile longLine =
        IniFile::parse("[S]\nKey=" + longValue + "\n" + std::string(1 << 20, '[') + "\n");
    EXPECT_EQ(longLine.readString("S", "Key", ""), longValue);

    // Passing the length keeps the embedded NUL, which the C-string constructor would stop at. The
    // NUL stays inside the value and does not end the line.
    const std::string withNul("[S]\nKey=a\0b\nOther=c\n", 21);
    const IniFile nul = IniFile::parse(withNul);
    EXPECT_EQ(nul.readString("S", "Key", ""), std::string("a\0b", 3));
    EXPECT_EQ(nul.readString("S", "Other", ""), "c");

    // Every one of the thousand "=" lines has an empty key, so no keys are kept.
    std::string manyEquals = "[S]\n";
    for (int i = 0; i < 1000; ++i)
        manyEquals += "=\n";
    EXPECT_TRUE(IniFile::parse(manyEquals).keys("S").empty());

    // Only a BOM, a repeated BOM, or a BOM cut short.
    EXPECT_EQ(IniFile::parse("\xEF\xBB\xBF").toText(), "");
    EXPECT_EQ(IniFile::parse("\xEF\xBB\xBF\xEF\xBB\xBF[S]\nk=v\n").readString("S", "k", ""), "v");
    // A BOM cut short is not valid UTF-8, so its two bytes are read as Latin-1 characters and
    // written back as one UTF-8 line with a line end.
    EXPECT_EQ(IniFile::parse("\xEF\xBB").toText(), "\xC3\xAF\xC2\xBB\n");
}

TEST(IniFiles, LoadMissingUnreadableAndSaved) {
    velmora::testing::TempFolder folder;
    ASSERT_FALSE(folder.path().empty());

    // Loading a missing file succeeds with no sections, but loading a folder fails and its error
    // names the path.
    const IniLoadResult missing = IniFile::load(folder.path() / "none.ini");
    EXPECT_TRUE(missing.ok()) << missing.error;
    EXPECT_TRUE(missing.ini.sections().empty());

    const IniLoadResult directory = IniFile::load(folder.path());
    EXPECT_FALSE(directory.ok());
    EXPECT_NE(directory.error.find(folder.path().string()), std::string::npos) << directory.error;

    const fs::path path = folder.path() / "settings.ini";
    writeFile(path, "\xEF\xBB\xBF[S]\r\nKey=old\r\n");
    IniLoadResult loaded = IniFile::load(path);
    ASSERT_TRUE(loaded.ok()) << loaded.error;
    EXPECT_EQ(loaded.ini.readString("S", "key", ""), "old");

    // Setting this mode before save shows that the replaced file keeps it.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    EXPECT_TRUE(loaded.ini.writeString("S", "Key", "new"));
    const IniSaveResult saved = loaded.ini.save(path);
    EXPECT_TRUE(saved.ok()) << saved.error;
    EXPECT_EQ(readFile(path), "[S]\nKey=new\n");
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // Nothing but the file is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);

    // A file that did not exist before gets owner read and write only.
    const fs::path fresh = folder.path() / "fresh.ini";
    EXPECT_TRUE(loaded.ini.save(fresh).ok());
    EXPECT_EQ(fs::status(fresh).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST(IniFiles, FailedSaveLeavesOldFile) {
    velmora::testing::TempFolder folder;
    ASSERT_FALSE(folder.path().empty());
    IniFile ini;
    ASSERT_TRUE(ini.writeString("S", "Key", "new"));

    // The parent of the target is a regular file: no temporary file can be made there.
    const fs::path notAFolder = folder.path() / "plain";
    writeFile(notAFolder, "old");
    const IniSaveResult underFile = ini.save(notAFolder / "x.ini");
    EXPECT_FALSE(underFile.ok());
    // The error names the target, and the regular file in the way is unchanged.
    EXPECT_NE(underFile.error.find("x.ini"), std::string::npos) << underFile.error;
    EXPECT_EQ(readFile(notAFolder), "old");

    // The target is a folder: the rename fails, the folder and the temporary file are gone.
    const fs::path target = folder.path() / "target";
    fs::create_directory(target);
    writeFile(target / "inside", "kept");
    const IniSaveResult overFolder = ini.save(target);
    EXPECT_FALSE(overFolder.ok());
    EXPECT_EQ(readFile(target / "inside"), "kept");
    // Only "plain" and "target" remain, so the temporary file is gone.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 2);
}

} // namespace
} // namespace velmora::core
