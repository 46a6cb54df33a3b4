/*
 * Checks how list file types are registered with the desktop, writing into a private data and
 * config home inside a temporary folder and then asking the desktop's own xdg-mime tool how it
 * resolves the files. Registration, a repeat that must change nothing, and removal are checked in
 * turn, and registrations that would break the written files must be refused before anything
 * reaches disk.
 */
#include "explorer/stores/file_types.hpp"
#include "support/shell.hpp"
#include "support/temp_folder.hpp"

#include <fstream>
#include <gtest/gtest.h>

namespace velmora::explorer {
namespace {

namespace fs = std::filesystem;
using velmora::testing::readFile;

struct FileTypesTest : ::testing::Test {
    // Each test gets its own temporary home holding both data and config homes, so the real user's
    // desktop settings are never touched.
    testing::TempFolder home{"velmora-file-types"};
    DesktopFolders folders{home.path() / "data", home.path() / "config"};

    // What the desktop's own tool answers, in a GNOME session of this user.
    std::string xdgMime(const std::string& arguments) const {
        std::string output;
        // Only stdout is captured, so an error message never lands in the compared answer; answers
        // end with a newline, which the expectations include.
        testing::runShell(
            "env XDG_CURRENT_DESKTOP=GNOME XDG_DATA_HOME=" + testing::shellQuoted(folders.dataHome.string()) +
                " XDG_CONFIG_HOME=" + testing::shellQuoted(folders.configHome.string()) + " xdg-mime " +
                arguments + " 2>/dev/null",
            &output);
        return output;
    }
};

TEST_F(FileTypesTest, TheDesktopKnowsTheListFilesAndForgetsThemAgain) {
    // The queries below depend on these tools, so the test is skipped rather than failed where
    // they are absent.
    if (testing::runShell("command -v xdg-mime >/dev/null && command -v gio >/dev/null") != 0)
        GTEST_SKIP() << "xdg-mime or gio is not installed";
    // The folder name carries a space and a dollar sign, which the Exec line must quote and
    // escape.
    const fs::path program = home.path() / "a $folder" / "pellumo";
    ASSERT_TRUE(RegisterListFileTypes(program, folders).ok());

    const std::string package = readFile(folders.dataHome / "mime/packages/velmora-uplfile.xml");
    EXPECT_NE(package.find("<mime-type type=\"application/x-velmora-uplfile\">"), std::string::npos)
        << package;
    EXPECT_NE(package.find("<comment>Scheduled Upload List</comment>"), std::string::npos) << package;
    EXPECT_NE(package.find("<glob pattern=\"*.upl\"/>"), std::string::npos) << package;
    const std::string entry = readFile(folders.dataHome / "applications/velmora-downfile.desktop");
    // The path is expected inside double quotes with two backslashes before the dollar sign,
    // followed by the %f field code.
    EXPECT_NE(entry.find("Exec=\"" + (home.path() / "a \\\\$folder").string() + "/pellumo\" %f\n"),
              std::string::npos)
        << entry;
    EXPECT_NE(entry.find("MimeType=application/x-velmora-downfile;\n"), std::string::npos) << entry;

    std::ofstream(home.path() / "week.upl") << "report.pdf\n";
    std::ofstream(home.path() / "week.dnl") << "report.pdf\n";
    // Each file must resolve by extension alone, so the registration has to be visible in the
    // database under the private data home.
    EXPECT_EQ(xdgMime("query filetype " + testing::shellQuoted((home.path() / "week.upl").string())),
              "application/x-velmora-uplfile\n");
    EXPECT_EQ(xdgMime("query filetype " + testing::shellQuoted((home.path() / "week.dnl").string())),
              "application/x-velmora-downfile\n");
    EXPECT_EQ(xdgMime("query default application/x-velmora-uplfile"), "velmora-uplfile.desktop\n");

    // Registering again at the next start writes nothing.
    const auto written = fs::last_write_time(folders.dataHome / "mime/packages/velmora-uplfile.xml");
    ASSERT_TRUE(RegisterListFileTypes(program, folders).ok());
    EXPECT_EQ(fs::last_write_time(folders.dataHome / "mime/packages/velmora-uplfile.xml"), written);

    ASSERT_TRUE(UnregisterListFileTypes(folders).ok());
    EXPECT_FALSE(fs::exists(folders.dataHome / "mime/packages/velmora-uplfile.xml"));
    EXPECT_FALSE(fs::exists(folders.dataHome / "applications/velmora-uplfile.desktop"));
    // Only the velmora type is ruled out here, since the file may fall back to another type.
    EXPECT_NE(xdgMime("query filetype " + testing::shellQuoted((home.path() / "week.upl").string())),
              "application/x-velmora-uplfile\n");
    EXPECT_EQ(xdgMime("query default application/x-velmora-uplfile"), "");
}

TEST_F(FileTypesTest, NamesThatCannotBeWrittenSafelyAreRefused) {
    const fs::path program = "/usr/bin/pellumo";
    const struct {
        FileTypeRegistration registration;
        bool refused;
    } cases[] = {
        {{"", "x", "nothing", program, ""}, false},
        {{"upl", "x", "no program", "", ""}, false},
        {{"u/pl", "x", "a slash", program, ""}, true},
        {{"upl", "a\"b", "a quote in the type", program, ""}, true},
        {{"upl", "x", "two\nlines", program, ""}, true},
    };
    // An empty extension or an empty program is not refused, yet the check after the loop shows
    // nothing is written for either.
    for (const auto& c : cases) {
        const FileTypeResult result = RegisterFileType(c.registration, folders);
        EXPECT_EQ(!result.ok(), c.refused) << c.registration.description << ": " << result.error;
    }
    EXPECT_FALSE(fs::exists(folders.dataHome)) << "nothing is written for any of them";
    // Without a type name the extension names the type.
    ASSERT_TRUE(RegisterFileType({"..lst", "", "Lists", program, ""}, folders).ok());
    EXPECT_TRUE(fs::exists(folders.dataHome / "mime/packages/velmora-lst_auto_file.xml"));
}

} // namespace
} // namespace velmora::explorer
