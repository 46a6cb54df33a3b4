/*
 * Tests updateClientLinks and findInstalledProgram against a throwaway folder tree: a bin folder
 * for links and two version folders, old and new, each holding the same two tiny executable
 * scripts. SetUp builds a fresh tree for each test and TearDown removes it, so no state crosses
 * tests. The tests check which names the report lists as linked, unchanged, keptUserFiles, missing
 * or errors, where each link points, that a user's regular file keeps its place, and that a
 * concurrent reader never finds the name absent while links are renewed.
 */
#include "platform/clients_folder.hpp"

#include <atomic>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

namespace velmora::platform {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

class ClientsFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp needs a writable array whose last six characters are XXXXXX; it replaces them in
        // place, so pattern then holds the created folder's name.
        char pattern[] = "/tmp/velmora-clients-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        fs::create_directories(root / "bin");
        fs::create_directories(root / "old");
        fs::create_directories(root / "new");
        for (const char* folder : {"old", "new"})
            for (const char* name : {"trenko", "pluvik"})
                program(root / folder / name);
    }
    void TearDown() override { fs::remove_all(root); }
    static void program(const fs::path& file) {
        // The temporary stream is flushed and closed at the end of the full expression, so the
        // file exists with its content before its permissions are set.
        std::ofstream(file) << "#!/bin/sh\n";
        // owner_all makes each script executable, which the lookup test depends on when it later
        // takes the execute bit away from one of them.
        fs::permissions(file, fs::perms::owner_all);
    }
    std::vector<ProgramLink> programsIn(const char* folder) const {
        return {{"trenko", root / folder / "trenko"}, {"pluvik", root / folder / "pluvik"}};
    }
    fs::path root;
};

TEST_F(ClientsFolder, LinksAreMadeKeptAndPointedAnew) {
    ClientLinksReport report = updateClientLinks(root / "bin", programsIn("old"));
    EXPECT_EQ(report.linked, (Names{"trenko", "pluvik"}));
    EXPECT_EQ(fs::read_symlink(root / "bin" / "trenko"), root / "old" / "trenko");

    // A second run with the same targets must relink nothing and report every name as unchanged.
    report = updateClientLinks(root / "bin", programsIn("old"));
    EXPECT_EQ(report.unchanged, (Names{"trenko", "pluvik"}));
    EXPECT_TRUE(report.linked.empty());

    fs::remove_all(root / "old"); // an uninstalled version leaves dangling links
    report = updateClientLinks(root / "bin", programsIn("new"));
    EXPECT_EQ(report.linked, (Names{"trenko", "pluvik"}));
    EXPECT_EQ(fs::read_symlink(root / "bin" / "pluvik"), root / "new" / "pluvik");
    // Replacing the links must leave no dot-prefixed entry in bin, the form a temporary link takes
    // here.
    for (const auto& entry : fs::directory_iterator(root / "bin"))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << "no temporary link is left";
}

TEST_F(ClientsFolder, TheUsersOwnFileIsLeftAlone) {
    // A regular file written by the user takes the trenko name before any link exists there.
    std::ofstream(root / "bin" / "trenko") << "my own wrapper\n";
    const ClientLinksReport report = updateClientLinks(root / "bin", programsIn("new"));
    EXPECT_EQ(report.keptUserFiles, Names{"trenko"});
    EXPECT_EQ(report.linked, Names{"pluvik"});
    struct stat info {};
    // lstat does not follow symlinks, so S_ISREG shows that the name itself is still the regular
    // file and not a link.
    ASSERT_EQ(::lstat((root / "bin" / "trenko").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    std::ifstream in(root / "bin" / "trenko");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "my own wrapper\n");
}

// A client started while the links are renewed always finds a program under its name.
TEST_F(ClientsFolder, ALinkIsNeverMissingWhileItIsReplaced) {
    ASSERT_TRUE(updateClientLinks(root / "bin", programsIn("old")).errors.empty());
    std::atomic<bool> done{false};
    std::atomic<int> missing{0};
    // lstat also succeeds on a dangling link, so missing counts only moments when no entry at all
    // exists under the name.
    std::thread reader([&] {
        while (!done) {
            struct stat info {};
            if (::lstat((root / "bin" / "trenko").c_str(), &info) != 0)
                ++missing;
        }
    });
    // Alternating between old and new each round makes every call repoint both links, giving 500
    // replacements while the reader watches.
    for (int round = 0; round < 500; ++round)
        ASSERT_TRUE(updateClientLinks(root / "bin", programsIn(round % 2 ? "old" : "new")).errors.empty());
    done = true;
    reader.join();
    EXPECT_EQ(missing, 0);
}

TEST_F(ClientsFolder, InstalledProgramsAreFoundInTheGivenFoldersFirst) {
    EXPECT_EQ(findInstalledProgram("trenko", {root / "new"}), root / "new" / "trenko");
    EXPECT_EQ(findInstalledProgram("no-such-program-here", {root / "new"}), std::nullopt);
    fs::permissions(root / "new" / "pluvik", fs::perms::owner_read | fs::perms::owner_write);
    // With the execute bit gone, the file in the given folder must not be returned; EXPECT_NE
    // still allows nullopt or a pluvik found elsewhere.
    EXPECT_NE(findInstalledProgram("pluvik", {root / "new"}), root / "new" / "pluvik") << "not executable";

    // Given folders instead of program links, updateClientLinks looks the names up itself;
    // progress is not among the fixture's scripts, so either outcome is accepted: listed as
    // missing or linked from some other place.
    const ClientLinksReport report = updateClientLinks(root / "bin", std::vector<fs::path>{root / "new"});
    EXPECT_TRUE(std::find(report.missing.begin(), report.missing.end(), "progress") != report.missing.end() ||
                fs::is_symlink(root / "bin" / "progress"));
    EXPECT_EQ(fs::read_symlink(root / "bin" / "trenko"), root / "new" / "trenko");
}

} // namespace
} // namespace velmora::platform
