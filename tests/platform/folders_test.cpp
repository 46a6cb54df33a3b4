/*
 * Tests the folder functions of the platform layer: XDG base-folder resolution, the suite's data
 * and config paths, private folder creation, the checked runtime folder with its /tmp fallback,
 * and finding the folder a program was started from. The fixture points HOME into a fresh
 * TempFolder and unsets the three XDG variables. EnvironmentGuard restores every variable it
 * touched when it is destroyed, so a guard made inside a test undoes its changes before the
 * fixture's own guard runs. Modes are read with lstat, so a link is inspected itself and not its
 * target. Checks that need another user's folder or a private mount namespace run only as root.
 */
#include "platform/endpoint.hpp"
#include "platform/folders.hpp"
#include "support/temp_folder.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <pwd.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using velmora::testing::readFile;
using velmora::testing::TempFolder;
using velmora::testing::writeFile;
using namespace velmora::platform;

namespace {

// Sets or clears environment variables for one test and restores them afterwards.
class EnvironmentGuard {
public:
    // Restores in reverse order of the set() calls, so a name set twice ends with the value saved
    // by the first call, which is the value it had before the guard touched it.
    ~EnvironmentGuard() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv(it->first.c_str());
        }
    }

    // Saves the current value before changing it. A nullopt value unsets the variable, and a saved
    // nullopt means the variable was absent, so the destructor unsets it again.
    void set(const std::string& name, const std::optional<std::string>& value) {
        const char* old = std::getenv(name.c_str());
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }

private:
    // Name and previous value pairs, in the order set() was called.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Returns the permission bits, including setuid, setgid and sticky, of the path itself, since
// lstat does not follow a link. If lstat fails, the test fails and the zeroed struct gives 0.
mode_t modeOf(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// The home folder the password database lists for the effective user, or an empty path when there
// is no entry. This is the expected home when HOME is unset or relative.
fs::path userDatabaseHome() {
    struct passwd* entry = ::getpwuid(::geteuid());
    return entry ? fs::path(entry->pw_dir) : fs::path();
}

class FoldersTest : public ::testing::Test {
protected:
    // HOME names a folder inside the temp folder that is never created. The XDG variables are
    // cleared so each test starts from the HOME-based defaults.
    void SetUp() override {
        env.set("HOME", (temp.path() / "home").string());
        env.set("XDG_DATA_HOME", std::nullopt);
        env.set("XDG_CONFIG_HOME", std::nullopt);
        env.set("XDG_RUNTIME_DIR", std::nullopt);
    }

    // Declared before env, so env is destroyed first and the environment is restored before the
    // temp folder goes away.
    TempFolder temp;
    EnvironmentGuard env;
};

TEST_F(FoldersTest, BaseFoldersFollowTheXdgRules) {
    const fs::path home = temp.path() / "home";
    struct Case {
        const char* variable;
        std::optional<std::string> value;
        fs::path (*function)();
        fs::path expected;
    };
    // Unset, empty and relative values all fall back to the default under HOME. Only an absolute
    // value is used as it stands.
    const Case cases[] = {
        {"XDG_DATA_HOME", std::nullopt, dataHome, home / ".local/share"},
        {"XDG_DATA_HOME", "", dataHome, home / ".local/share"},
        {"XDG_DATA_HOME", "relative/data", dataHome, home / ".local/share"},
        {"XDG_DATA_HOME", "/srv/data", dataHome, "/srv/data"},
        {"XDG_CONFIG_HOME", std::nullopt, configHome, home / ".config"},
        {"XDG_CONFIG_HOME", "relative/config", configHome, home / ".config"},
        {"XDG_CONFIG_HOME", "/srv/config", configHome, "/srv/config"},
    };
    for (const Case& c : cases) {
        // A guard per case puts the variable back before the next case, so every case starts from
        // the fixture's state.
        EnvironmentGuard local;
        local.set(c.variable, c.value);
        EXPECT_EQ(c.function(), c.expected) << c.variable << "=" << c.value.value_or("(unset)");
    }
}

TEST_F(FoldersTest, HomeComesFromTheUserDatabaseWithoutAnAbsoluteHome) {
    // An absolute HOME is accepted even though the folder does not exist.
    EXPECT_EQ(homeDir(), temp.path() / "home");
    // Both an unset HOME and a relative one fall back to the password database, and configHome
    // builds on that same home.
    for (const std::optional<std::string>& value :
         {std::optional<std::string>(), std::optional<std::string>("rel")}) {
        EnvironmentGuard local;
        local.set("HOME", value);
        EXPECT_EQ(homeDir(), userDatabaseHome());
        EXPECT_EQ(configHome(), userDatabaseHome() / ".config");
    }
}

TEST_F(FoldersTest, SuiteFoldersAndRegistryPath) {
    env.set("XDG_DATA_HOME", (temp.path() / "data").string());
    env.set("XDG_CONFIG_HOME", (temp.path() / "config").string());
    // The data folder lies two levels below XDG_DATA_HOME, and the clients, cache and temp folders
    // derive from it. The registry path instead comes from XDG_CONFIG_HOME.
    const fs::path data = temp.path() / "data/Brastel/Velmora";
    EXPECT_EQ(dataFolder(), data);
    EXPECT_EQ(clientsFolder(), data / "bin");
    EXPECT_EQ(cacheFolder(), data / "bin/cache");
    EXPECT_EQ(tempFolder(), data / "temp");
    EXPECT_EQ(registryPath(), temp.path() / "config/velmora/registry.db");
}

TEST_F(FoldersTest, EnsureDataFoldersCreatesThemPrivately) {
    env.set("XDG_DATA_HOME", (temp.path() / "data").string());
    // The second round finds every folder already present and must still succeed with the same
    // modes.
    for (int round = 0; round < 2; ++round) {
        const FolderResult result = ensureDataFolders();
        ASSERT_TRUE(result.ok()) << result.error;
        EXPECT_EQ(result.path, dataFolder());
        for (const fs::path& folder : {dataFolder(), clientsFolder(), cacheFolder(), tempFolder()}) {
            EXPECT_TRUE(fs::is_directory(folder)) << folder;
            EXPECT_EQ(modeOf(folder), 0700u) << folder;
        }
    }
}

// A regular file sits where XDG_DATA_HOME points, so no data folder can be made below it.
TEST_F(FoldersTest, EnsureDataFoldersReportsAFileInTheWay) {
    const fs::path blocker = temp.path() / "data";
    std::FILE* file = std::fopen(blocker.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    env.set("XDG_DATA_HOME", blocker.string());

    const FolderResult result = ensureDataFolders();
    EXPECT_FALSE(result.ok());
    // The error must name the blocking path, and the file must be left as a regular file, not
    // replaced.
    EXPECT_NE(result.error.find(blocker.string()), std::string::npos) << result.error;
    EXPECT_TRUE(fs::is_regular_file(blocker));
}

TEST_F(FoldersTest, CreateMissingFoldersLeavesExistingOnesAlone) {
    const fs::path shared = temp.path() / "shared";
    // chmod after mkdir sets the exact bits, since mkdir's mode is reduced by the umask.
    ASSERT_EQ(::mkdir(shared.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 0755), 0);

    // The trailing slash is dropped from the returned path. The existing folder keeps 0755, and
    // only the folders that get created are made 0700.
    const FolderResult result = createMissingFolders(shared / "a/b/");
    ASSERT_TRUE(result.ok()) << result.error;
    EXPECT_EQ(result.path, shared / "a/b");
    EXPECT_EQ(modeOf(shared), 0755u);
    EXPECT_EQ(modeOf(shared / "a"), 0700u);
    EXPECT_EQ(modeOf(shared / "a/b"), 0700u);
}

TEST_F(FoldersTest, EnsurePrivateFolderCreatesAndTightens) {
    // Neither level exists, so the intermediate folder "new" is created 0700 as well.
    const fs::path created = temp.path() / "new/inner";
    FolderResult result = ensurePrivateFolder(created);
    ASSERT_TRUE(result.ok()) << result.error;
    EXPECT_EQ(modeOf(created), 0700u);
    EXPECT_EQ(modeOf(temp.path() / "new"), 0700u);

    // An existing 0777 folder of ours is tightened to 0700 rather than refused.
    const fs::path loose = temp.path() / "loose";
    ASSERT_EQ(::mkdir(loose.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(loose.c_str(), 0777), 0);
    result = ensurePrivateFolder(loose);
    ASSERT_TRUE(result.ok()) << result.error;
    EXPECT_EQ(modeOf(loose), 0700u);
}

TEST_F(FoldersTest, EnsurePrivateFolderRefusesLinksAndFiles) {
    const fs::path target = temp.path() / "target";
    ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(target.c_str(), 0755), 0);
    const fs::path link = temp.path() / "link";
    fs::create_directory_symlink(target, link);
    const fs::path file = temp.path() / "file";
    std::fclose(std::fopen(file.c_str(), "w"));

    // A link to a folder and a regular file are both refused, with the path in the error. The link
    // is not followed: it stays a link and its target keeps 0755.
    for (const fs::path& path : {link, file}) {
        const FolderResult result = ensurePrivateFolder(path);
        EXPECT_FALSE(result.ok()) << path;
        EXPECT_NE(result.error.find(path.string()), std::string::npos) << result.error;
    }
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(modeOf(target), 0755u);
}

TEST_F(FoldersTest, EnsurePrivateFolderRefusesAForeignFolder) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a folder to another user needs root";
    const fs::path foreign = temp.path() / "foreign";
    ASSERT_EQ(::mkdir(foreign.c_str(), 0700), 0);
    // Root gives the folder to another uid. It must be refused, with "another user" in the error.
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);

    const FolderResult result = ensurePrivateFolder(foreign);
    EXPECT_FALSE(result.ok());
    EXPECT_NE(result.error.find("another user"), std::string::npos) << result.error;
}

// Unlike ensurePrivateFolder, ensureOwnPrivateFolder refuses an existing folder with a loose mode
// instead of tightening it. It accepts only a missing folder, which it creates 0700, or an
// existing folder that is already 0700. A link is refused even when its target is private.
TEST_F(FoldersTest, TheFallbackRuntimeFolderMustBeOursAndPrivate) {
    struct Case {
        const char* what;
        std::optional<mode_t> existing; // nothing: the folder is missing
        bool link;
        bool ok;
    };
    const Case cases[] = {
        {"missing: made private", std::nullopt, false, true},
        {"ours and 0700", 0700, false, true},
        {"ours but 0755", 0755, false, false},
        {"ours but 0777", 0777, false, false},
        {"a link to a private folder", 0700, true, false},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own folder: run0, run1 and so on.
        const fs::path folder = temp.path() / ("run" + std::to_string(index++));
        if (c.existing) {
            // In the link case the real folder is "<folder>-real" and the tested path is a link to
            // it.
            const fs::path real = c.link ? fs::path(folder.string() + "-real") : folder;
            ASSERT_EQ(::mkdir(real.c_str(), 0700), 0);
            ASSERT_EQ(::chmod(real.c_str(), *c.existing), 0);
            if (c.link)
                fs::create_symlink(real, folder);
        }
        const FolderResult result = ensureOwnPrivateFolder(folder);
        EXPECT_EQ(result.ok(), c.ok) << result.error;
        if (c.ok) {
            EXPECT_EQ(modeOf(folder), 0700u);
        } else if (c.existing && !c.link) {
            EXPECT_EQ(modeOf(folder), *c.existing) << "a refused folder is left as it is";
        }
    }
    // Only root can make a folder owned by another uid.
    if (::geteuid() == 0) {
        const fs::path foreign = temp.path() / "foreign";
        ASSERT_EQ(::mkdir(foreign.c_str(), 0700), 0);
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
        const FolderResult result = ensureOwnPrivateFolder(foreign);
        EXPECT_FALSE(result.ok());
        EXPECT_NE(result.error.find("another user"), std::string::npos) << result.error;
    }
}

// With /tmp of our own (a mount namespace) another user's /tmp/velmora-<uid> is in place, and
// neither the runtime folder nor the window endpoints may use it.
TEST_F(FoldersTest, AForeignFallbackFolderIsRefusedForWindows) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "a private /tmp and a folder of another user need root";
    // The child makes its own mount namespace and tmpfs /tmp, so nothing changes for the parent.
    // Each failing step exits with its own code, which the parent reads.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Exit code 3 means no namespace or mount could be made; the parent treats it as a skip.
        // The private remount keeps the tmpfs on /tmp from reaching the parent's mounts.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("velmora-test", "/tmp", "tmpfs", 0, nullptr) != 0)
            ::_exit(3);
        ::unsetenv("XDG_RUNTIME_DIR");
        // The fallback path used when XDG_RUNTIME_DIR is unset: /tmp/velmora-<euid>.
        const fs::path fallback = fs::path("/tmp") / ("velmora-" + std::to_string(::geteuid()));
        // The folder is world-writable and owned by another uid. The code under test must refuse
        // it, not tighten it or use it.
        if (::mkdir(fallback.c_str(), 0777) != 0 || ::chmod(fallback.c_str(), 0777) != 0 ||
            ::chown(fallback.c_str(), 65534, 65534) != 0)
            ::_exit(4);
        const FolderResult runtime = suiteRuntimeDir();
        if (runtime.ok() || runtime.error.find("another user") == std::string::npos)
            ::_exit(5);
        velmora::platform::MessageLoop loop;
        // Opening an endpoint must also fail, with handle 0, for the same reason.
        const auto opened = loop.openEndpoint([](auto, const auto&) { return 0; });
        if (opened.handle != 0 || opened.error.find("another user") == std::string::npos)
            ::_exit(6);
        // Nothing was made inside the other user's folder.
        if (!fs::is_empty(fallback))
            ::_exit(7);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // Only code 3 is a skip. Any other nonzero code is the step that failed, and it is reported
    // below.
    if (WEXITSTATUS(status) == 3)
        GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "failed step " << WEXITSTATUS(status);
}

TEST_F(FoldersTest, RuntimeDirTakesOnlyAPrivateXdgFolder) {
    // This fallback lies in the real /tmp, so these cases create or reuse that folder.
    const fs::path fallback = fs::path("/tmp") / ("velmora-" + std::to_string(::geteuid()));
    const fs::path good = temp.path() / "run-good";
    const fs::path open = temp.path() / "run-open";
    ASSERT_EQ(::mkdir(good.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(open.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(open.c_str(), 0755), 0);

    struct Case {
        std::optional<std::string> value;
        fs::path expected;
        fs::path expectedSuite;
    };
    // Only an absolute XDG_RUNTIME_DIR that is 0700 is taken, and the suite folder is then
    // "velmora" inside it. A 0755, relative or unset value gives the /tmp fallback, which is
    // itself the suite folder.
    const Case cases[] = {
        {good.string(), good, good / "velmora"},
        {open.string(), fallback, fallback},
        {"relative/run", fallback, fallback},
        {std::nullopt, fallback, fallback},
    };
    for (const Case& c : cases) {
        EnvironmentGuard local;
        local.set("XDG_RUNTIME_DIR", c.value);
        const FolderResult runtime = runtimeDir();
        ASSERT_TRUE(runtime.ok()) << runtime.error;
        EXPECT_EQ(runtime.path, c.expected) << c.value.value_or("(unset)");

        const FolderResult suite = suiteRuntimeDir();
        ASSERT_TRUE(suite.ok()) << suite.error;
        EXPECT_EQ(suite.path, c.expectedSuite) << c.value.value_or("(unset)");
        // lstat makes the suite folder count only if it is a real folder, not a link, owned by the
        // effective user and exactly 0700.
        struct stat status {};
        ASSERT_EQ(::lstat(suite.path.c_str(), &status), 0);
        EXPECT_TRUE(S_ISDIR(status.st_mode)) << suite.path;
        EXPECT_EQ(status.st_mode & 07777, 0700u) << suite.path;
        EXPECT_EQ(status.st_uid, ::geteuid());
    }
    // The 0755 XDG folder was passed over, not tightened.
    EXPECT_EQ(modeOf(open), 0755u);
}

// Clients find their working files beside the program as it was started, also through a link.
TEST_F(FoldersTest, ProgramFolderIsWhereTheProgramWasInvoked) {
    // The script lives in one folder and is reached through a link placed in another.
    const fs::path bin = temp.path() / "clients";
    fs::create_directories(bin);
    const fs::path program = bin / "client";
    std::ofstream(program) << "#!/bin/sh\n";
    fs::permissions(program, fs::perms::owner_all);
    const fs::path linked = temp.path() / "linked";
    fs::create_directories(linked);
    fs::create_symlink(program, linked / "client");

    // Through a link, the result is the folder holding the link, not the folder of its target.
    EXPECT_EQ(programFolderOf((linked / "client").string()), linked);
    // A bare name is searched on PATH. The missing first entry is skipped and the name is found in
    // the second.
    env.set("PATH", "/nonexistent:" + bin.string());
    EXPECT_EQ(programFolderOf("client"), bin);
    const fs::path before = fs::current_path();
    // A relative path with a slash is resolved against the working folder. The folder is set back
    // right after the call, so later tests are not affected.
    fs::current_path(temp.path());
    const fs::path relative = programFolderOf("linked/client");
    fs::current_path(before);
    EXPECT_EQ(relative, linked);
}

} // namespace
