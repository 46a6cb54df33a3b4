/*
 * Tests how interface texts are filled, parsed from language files and chosen. fillText replaces
 * only %s. LanguageFile::parse splits translation lines into window, component, property and
 * value. InterfaceTexts serves built-in defaults until a LanguageFile is loaded, and falls back to
 * them for keys the file lacks. The last tests cover the per-form language choice kept under
 * XDG_DATA_HOME and how programDataFolder finds the shared data.
 */
#include "stores/interface_texts.hpp"
#include "stores/language_file.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>
#include <set>
#include <stdlib.h>
#include <sys/stat.h>

using namespace velmora::stores;
using velmora::testing::readFile;
using velmora::testing::TempFolder;

namespace {

TEST(FillText, EachPercentSTakesTheNextArgumentAndNothingElseIsAFormat) {
    struct Row {
        std::string_view text;
        std::initializer_list<std::string_view> arguments;
        std::string_view filled;
    };
    // Each %s takes the next argument, and a missing one gives nothing; every other percent
    // sequence, a lone % and %S stay as written, and an argument that itself holds %s is not
    // expanded again.
    const Row rows[] = {
        {"File %s has been deleted.", {"a.txt"}, "File a.txt has been deleted."},
        {"%s/%s/%s", {"a", "b", "c"}, "a/b/c"},
        {"%s and %s", {"one"}, "one and "},
        {"%n%s%s%s", {}, "%n"},
        {"%n%d%x%p%%", {"x"}, "%n%d%x%p%%"},
        {"100%", {"x"}, "100%"},
        {"%S%s", {"%s"}, "%S%s"},
        {"", {"unused"}, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.text));
        EXPECT_EQ(fillText(row.text, row.arguments), row.filled);
    }
}

TEST(LanguageFile, TranslationLinesAreSplitAndBadOnesSkipped) {
    const LanguageFile file = LanguageFile::parse("[TRANSLATIONS]\n"
                                                  "frmX.Button1.Caption=Go\n"
                                                  "FRMX.@SELF.Anything=Title\n"
                                                  "frmX.Label1.Caption=a~~b\n"
                                                  "frmX.Label2.Caption=x=y\n"
                                                  "frmOther.Button1.Caption=Other\n"
                                                  "frmX.NoProperty=skipped\n"
                                                  "frmX.Button1.Caption without equals\n"
                                                  ".Button1.Caption=no window\n"
                                                  "frmX..Caption=no component\n"
                                                  "frmX.Edit1.Text.More=dots in the property\n");
    // Window names match without regard to case, so both the frmX and FRMX lines count. A line is
    // split at its first two dots and its first equals sign, and ~~ becomes a newline. Lines with
    // no property, no equals sign, no window or no component are dropped, which leaves five lines
    // here and six in the whole file.
    const std::vector<TranslationLine> lines = file.translations("frmx");
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0].component, "Button1");
    EXPECT_EQ(lines[0].value, "Go");
    EXPECT_EQ(lines[1].component, "@SELF");
    EXPECT_EQ(lines[2].value, "a\nb");
    EXPECT_EQ(lines[3].value, "x=y");
    EXPECT_EQ(lines[4].property, "Text.More");
    EXPECT_EQ(file.allTranslations().size(), 6u);
}

TEST(InterfaceTexts, CatalogueDefaultsAndLanguageFileValues) {
    std::set<std::string_view> keys;
    // Every message key must be unique in the catalogue.
    for (const TextDefault& text : messageDefaults())
        EXPECT_TRUE(keys.insert(text.key).second) << text.key;
    EXPECT_EQ(messageDefaults().size(), 136u + 9u);
    EXPECT_EQ(dialogDefaults().size(), 17u);

    InterfaceTexts texts;
    EXPECT_EQ(texts.message("msgWatchEnd"),
              "File %s modified.\nServer: %s\nRemote directory: %s\nSelect an option to continue");
    EXPECT_EQ(texts.message("dnlOpt2"), "2 - Download  only new files; do not upload the changed ones");
    EXPECT_EQ(texts.dialog("BCaptions10"), "Help");
    // An unknown key comes back as the key itself.
    EXPECT_EQ(texts.message("noSuchKey"), "noSuchKey");

    const LanguageFile german = LanguageFile::parse("[Msg]\nmsgBackTo=Zur\xC3\xBC"
                                                    "ck zu\nmsgWatchEnd=%n%s%s%s\ncptAdd=Neu~~Verbindung\n"
                                                    "[Dialogs]\nBCaptions0=Ja\n");
    // Loading a file overrides only the keys it has: [Msg] feeds message and [Dialogs] feeds
    // dialog, and ~~ is again read as a newline.
    texts.load(&german);
    EXPECT_EQ(texts.message("msgBackTo"), "Zur\xC3\xBC"
                                          "ck zu");
    EXPECT_EQ(texts.message("cptAdd"), "Neu\nVerbindung");
    // A %n in a translated text stays literal when the text is filled.
    EXPECT_EQ(fillText(texts.message("msgWatchEnd"), {"a", "b", "c"}), "%nabc");
    EXPECT_EQ(texts.message("msgForwardTo"), "Forward to") << "a missing key keeps its built-in text";
    EXPECT_EQ(texts.dialog("BCaptions0"), "Ja");
    EXPECT_EQ(texts.dialog("BCaptions1"), "No");
    // Loading nullptr returns every text to its built-in default.
    texts.load(nullptr);
    EXPECT_EQ(texts.dialog("BCaptions0"), "Yes");
}

TEST(InterfaceTexts, ShippedEnglishEqualsTheDefaults) {
    // The shipped English file must match every built-in default, for messages and dialog texts
    // alike.
    const auto english = LanguageFile::load(std::filesystem::path(VELMORA_SHARE_DIR) / "English.lng");
    ASSERT_TRUE(english.has_value());
    for (const TextDefault& text : messageDefaults())
        EXPECT_EQ(english->message(text.key), std::string(text.text)) << text.key;
    for (const TextDefault& text : dialogDefaults())
        EXPECT_EQ(english->dialogText(text.key), std::string(text.text)) << text.key;
}

TEST(LanguageChoice, RememberedPerFormInAPrivateFile) {
    TempFolder folder;
    ::setenv("XDG_DATA_HOME", folder.path().c_str(), 1);
    // XDG_DATA_HOME points at the temporary folder, so the choice file stays out of the real home
    // and its path can be checked.
    EXPECT_FALSE(chosenLanguage("frmPscp").has_value());
    ASSERT_EQ(rememberLanguage("frmPscp", "/usr/share/velmora/German.lng"), "");
    ASSERT_EQ(rememberLanguage("frmSettings", "/usr/share/velmora/English.lng"), "");
    // Form names are compared without regard to case when a choice is read back.
    EXPECT_EQ(chosenLanguage("FRMPSCP"), std::filesystem::path("/usr/share/velmora/German.lng"));
    EXPECT_EQ(languageChoiceFile(), folder.path() / "Brastel" / "pellumo.ini");
    // Choices are kept as one [Language] section with a line per form, and the file may be read
    // only by its owner.
    EXPECT_EQ(readFile(languageChoiceFile()), "[Language]\nfrmPscp=/usr/share/velmora/German.lng\n"
                                              "frmSettings=/usr/share/velmora/English.lng\n");
    struct stat status {};
    ASSERT_EQ(::stat(languageChoiceFile().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    ::unsetenv("XDG_DATA_HOME");
}

TEST(ProgramDataFolder, EnvironmentFirstThenBesideTheProgram) {
    ::setenv("VELMORA_DATA_DIR", "/opt/velmora/share", 1);
    // VELMORA_DATA_DIR wins when it is set; without it, the folder of the running executable is
    // used, as found through /proc/self/exe.
    EXPECT_EQ(programDataFolder(), std::filesystem::path("/opt/velmora/share"));
    ::unsetenv("VELMORA_DATA_DIR");
    const std::filesystem::path own = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    EXPECT_EQ(programDataFolder(), own);
}

} // namespace
