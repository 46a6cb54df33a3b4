/*
 * Tests ReplacementFile, which writes new contents to a temporary file beside the target and
 * commits by putting it in the target's place. The order of calls is create, then write, then
 * commit or discard. create returns a file or an error, and commit returns "" on success. The
 * finished file keeps the mode of the file it replaces, or else gets 0666 less the umask. An
 * abandoned write leaves the target as it was and removes its temporary file. Temporary names are
 * short and never reused, and removeTemporariesOnSignal deletes the temporary files still open.
 */
#include "core/replace_file.hpp"
#include "support/temp_folder.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using velmora::core::ReplacementFile;
using velmora::testing::TempFolder;

// Reads the whole file as bytes, and gives "" if it cannot be opened.
std::string contentsOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The chmod runs after writing, so the mode does not depend on the umask.
void writeFile(const fs::path& path, const std::string& text, mode_t mode) {
    std::ofstream(path, std::ios::binary) << text;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// lstat reports a link itself instead of its target, and the mask keeps only permission and
// special bits.
mode_t modeOf(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// The names are sorted so that they compare equal to a fixed list whatever order the folder gives.
std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The umask of the test is set for the length of one case.
struct UmaskGuard {
    // ::umask returns the old mask, which the destructor puts back so that later cases see the
    // usual one.
    explicit UmaskGuard(mode_t mask) : previous(::umask(mask)) {}
    ~UmaskGuard() { ::umask(previous); }
    mode_t previous;
};

TEST(ReplacementFile, TheFinishedFileKeepsTheModeOfTheOneItReplacesOrGetsTheUsualOne) {
    struct Case {
        const char* what;
        std::optional<mode_t> existing;
        mode_t umask;
        mode_t expected;
    };
    // An existing mode wins over any umask, while a new file gets 0666 less the umask: 0666 & ~022
    // is 0644 and 0666 & ~077 is 0600.
    const Case cases[] = {
        {"a private file stays private", 0600, 022, 0600},
        {"a shared file stays shared", 0664, 077, 0664},
        {"an executable stays executable", 0755, 022, 0755},
        {"a new file under umask 022", std::nullopt, 022, 0644},
        {"a new file under umask 077", std::nullopt, 077, 0600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        const fs::path target = folder.path() / "report.txt";
        if (c.existing)
            writeFile(target, "old", *c.existing);
        UmaskGuard mask(c.umask);
        auto created = ReplacementFile::create(target);
        ASSERT_TRUE(created.file) << created.error;
        // Nobody else may read the contents while they are written.
        EXPECT_EQ(modeOf(created.file->temporaryPath()), 0600u);
        ASSERT_TRUE(created.file->write("new contents"));
        ASSERT_EQ(created.file->commit(), "");
        EXPECT_EQ(contentsOf(target), "new contents");
        EXPECT_EQ(modeOf(target), c.expected);
        EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"report.txt"});
    }
}

// The first block drops the file without commit, and the second calls discard. Either way the
// temporary file is removed and the target keeps its old contents.
TEST(ReplacementFile, AFailedOrAbandonedWriteLeavesTheTargetAndNoTemporaryFile) {
    TempFolder folder;
    const fs::path target = folder.path() / "keep.txt";
    writeFile(target, "precious", 0600);
    {
        auto created = ReplacementFile::create(target);
        ASSERT_TRUE(created.file) << created.error;
        ASSERT_TRUE(created.file->write("half"));
    }
    {
        auto created = ReplacementFile::create(target);
        ASSERT_TRUE(created.file) << created.error;
        ASSERT_TRUE(created.file->write("half"));
        created.file->discard();
    }
    EXPECT_EQ(contentsOf(target), "precious");
    EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"keep.txt"});
}

TEST(ReplacementFile, TheTemporaryNameIsShortRandomAndNeverFollowsALink) {
    TempFolder folder;
    // A name at the limit of the file system still leaves room for the temporary file.
    const fs::path target = folder.path() / std::string(250, 'n');
    const fs::path victim = folder.path() / "victim";
    writeFile(victim, "victim's data", 0600);

    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        auto created = ReplacementFile::create(target);
        ASSERT_TRUE(created.file) << created.error;
        const std::string name = created.file->temporaryPath().filename().string();
        EXPECT_LT(name.size(), 32u) << name;
        EXPECT_TRUE(seen.insert(name).second) << "name repeated: " << name;
    }
    // Links planted under every name seen so far are never written through.
    for (const std::string& name : seen)
        fs::create_symlink(victim, folder.path() / name);
    auto created = ReplacementFile::create(target);
    ASSERT_TRUE(created.file) << created.error;
    ASSERT_TRUE(created.file->write("downloaded"));
    ASSERT_EQ(created.file->commit(), "");
    EXPECT_EQ(contentsOf(victim), "victim's data");
    EXPECT_EQ(contentsOf(target), "downloaded");
}

TEST(ReplacementFile, ASignalHandlerRemovesTheFilesBeingWritten) {
    TempFolder folder;
    // The child makes two temporary files and then calls the cleanup as a signal handler would.
    // _exit skips destructors, so only removeTemporariesOnSignal can remove the files, and exit
    // code 2 marks a failed setup.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto first = ReplacementFile::create(folder.path() / "a");
        auto second = ReplacementFile::create(folder.path() / "b");
        if (!first.file || !second.file || !first.file->write("x") || !second.file->write("y"))
            ::_exit(2);
        velmora::core::removeTemporariesOnSignal();
        ::_exit(0); // no destructors: as after a signal handler that ends the process
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(namesIn(folder.path()).empty());
}

TEST(ReplacementFile, AFolderThatCannotBeWrittenGivesAClearError) {
    TempFolder folder;
    // The error names the folder that does not exist.
    auto created = ReplacementFile::create(folder.path() / "missing" / "file");
    EXPECT_FALSE(created.file);
    EXPECT_NE(created.error.find("missing"), std::string::npos) << created.error;
}

} // namespace
