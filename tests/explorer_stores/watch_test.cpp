/*
 * Exercises TDirectoryWatch, which reports changes in one folder through its OnChange signal, and
 * TWatchList, which keeps downloaded copies in private folders, marks them modified when the user
 * edits them and stores the list in watch.dat. Reports arrive as Qt signals, so every test acts on
 * the files and then drives the event loop with pump. main creates the QCoreApplication that loop
 * needs before any test runs. One test uses up the user's inotify instances first to force the
 * polling path.
 */
#include "core/ini.hpp"
#include "explorer/stores/directory_watch.hpp"
#include "explorer/stores/folder_events.hpp"
#include "explorer/stores/watch_list.hpp"
#include "support/temp_folder.hpp"

#include <QCoreApplication>
#include <chrono>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace velmora::explorer {
namespace {

namespace fs = std::filesystem;
using velmora::testing::readFile;
using velmora::testing::writeFile;
using Clock = std::chrono::steady_clock;

// Runs the event loop for `milliseconds`, or until `done` holds.
void pump(int milliseconds, const std::function<bool()>& done = {}) {
    // Each pass handles pending events for at most 10 ms and then checks done, so a wait for a
    // report ends as soon as it arrives; without done the full time always elapses, which lets a
    // test prove no extra report came.
    const auto end = Clock::now() + std::chrono::milliseconds(milliseconds);
    while (Clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (done && done())
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// A folder with one copy in it, watched with the default filter, counting the reports.
struct WatchedFolder {
    // Members are built in declaration order and destroyed in reverse, so the folder exists before
    // the watch, and the watch is gone before the events it refers to.
    testing::TempFolder folder{"velmora-watch"};
    FolderEvents events;
    TDirectoryWatch watch{events};
    int changes = 0;

    WatchedFolder() {
        // The copy is written before the watch is set up, so its creation never counts as a
        // change.
        writeFile(copy(), "first");
        QObject::connect(&watch, &TDirectoryWatch::OnChange, [this] { ++changes; });
        watch.setDirectory(folder.path().string());
        EXPECT_TRUE(watch.setActive(true).ok());
    }
    fs::path copy() const { return folder.path() / "copy.txt"; }
};

TEST(DirectoryWatch, EachWayOfSavingCountsOnceAndOnlyWhatTheFilterAsksFor) {
    const struct {
        const char* what;
        std::function<void(const fs::path& copy)> action;
        int expected;
    } cases[] = {
        {"ten writes in a burst",
         [](const fs::path& copy) {
             // Ten writes in quick succession must collapse into a single report.
             for (int i = 0; i < 10; ++i)
                 writeFile(copy, "write " + std::to_string(i));
         },
         1},
        {"a new file renamed over the copy",
         [](const fs::path& copy) {
             // Saving through a hidden file renamed over the copy still counts as one change.
             writeFile(copy.parent_path() / ".copy.txt.new", "saved by rename");
             fs::rename(copy.parent_path() / ".copy.txt.new", copy);
         },
         1},
        {"permissions only", [](const fs::path& copy) { ::chmod(copy.c_str(), 0600); }, 0},
        {"nothing", [](const fs::path&) {}, 0},
    };
    // Every case gets a fresh watched folder, so counts never carry over between cases.
    for (const auto& c : cases) {
        WatchedFolder watched;
        c.action(watched.copy());
        // A fixed wait with no early stop, so a second report caused by the same action would
        // still be counted.
        pump(300);
        EXPECT_EQ(watched.changes, c.expected) << c.what;
    }
}

TEST(DirectoryWatch, MovingTheWatchAndActivatingAMissingFolder) {
    WatchedFolder watched;
    testing::TempFolder other("velmora-watch-other");
    // Moving an active watch keeps it active, and Directory comes back with a trailing slash
    // added.
    watched.watch.setDirectory(other.path().string());
    EXPECT_TRUE(watched.watch.Active());
    EXPECT_EQ(watched.watch.Directory(), other.path().string() + "/");
    // Writes to the old folder must no longer be reported after the move.
    writeFile(watched.copy(), "in the old folder");
    pump(200);
    EXPECT_EQ(watched.changes, 0);
    writeFile(other.path() / "new.txt", "in the new folder");
    pump(2000, [&] { return watched.changes > 0; });
    EXPECT_EQ(watched.changes, 1);

    FolderEvents events;
    TDirectoryWatch missing(events);
    // Activating on a folder that does not exist fails with the slash-ended path in the error and
    // leaves the watch inactive.
    missing.setDirectory((other.path() / "gone").string());
    const WatchResult result = missing.setActive(true);
    EXPECT_EQ(result.error, "Invalid Directory: " + (other.path() / "gone").string() + "/");
    EXPECT_FALSE(missing.Active());
}

TEST(DirectoryWatch, WithoutKernelWatchesTheFolderIsPolled) {
    // Take every inotify instance this user may still have, as other programs can.
    std::vector<int> taken;
    // Opens inotify instances until the kernel refuses one, capped at 4096 so the loop ends even
    // where the limit is higher.
    for (int fd; (fd = ::inotify_init1(IN_CLOEXEC)) >= 0 && taken.size() < 4096;)
        taken.push_back(fd);
    // The FolderEvents is built while no instance is left, and only then are they closed; the
    // watch built on it must still poll.
    auto events = std::make_unique<FolderEvents>();
    for (const int fd : taken)
        ::close(fd);
    testing::TempFolder folder("velmora-watch-poll");
    writeFile(folder.path() / "copy.txt", "first");
    TDirectoryWatch watch(*events);
    int changes = 0;
    QObject::connect(&watch, &TDirectoryWatch::OnChange, [&] { ++changes; });
    watch.setDirectory(folder.path().string());
    ASSERT_TRUE(watch.setActive(true).ok());
    EXPECT_TRUE(watch.polling());
    ::chmod((folder.path() / "copy.txt").c_str(), 0600);
    // One poll period plus a margin, long enough for at least one poll to see the chmod.
    pump(TDirectoryWatch::kPollMilliseconds + 600);
    EXPECT_EQ(changes, 0) << "permissions are no write";
    writeFile(folder.path() / "copy.txt", "edited, and longer");
    // Up to two poll periods plus a margin, stopping early at the first report.
    pump(2 * TDirectoryWatch::kPollMilliseconds + 600, [&] { return changes > 0; });
    EXPECT_EQ(changes, 1);
}

struct WatchListTest : ::testing::Test {
    testing::TempFolder data{"velmora-watch-data"};
    // Not created here; the empty-list case below checks that Save never creates it.
    fs::path dataFolder() const { return data.path() / "Velmora"; }
};

TEST_F(WatchListTest, CopiesLiveInPrivateFoldersOfTheirOwnUnderSafeNames) {
    TWatchList list(dataFolder());
    const AddedWatcher first = list.add("report.txt", "server", false, 3, "/docs");
    const AddedWatcher second = list.add("report.txt", "server", false, 3, "/docs");
    ASSERT_TRUE(first.ok()) << first.error;
    ASSERT_TRUE(second.ok()) << second.error;
    // The same name added twice gets two separate folders, so neither copy overwrites the other.
    EXPECT_NE(first.path.parent_path(), second.path.parent_path());
    for (const auto& added : {first, second}) {
        EXPECT_EQ(added.path.filename(), "report.txt");
        EXPECT_EQ(added.path.parent_path().parent_path(), list.editFolder());
        struct stat status {};
        ASSERT_EQ(::stat(added.path.parent_path().c_str(), &status), 0);
        // The mask keeps the setuid, setgid and sticky bits as well, so the folder must be exactly
        // owner read, write and search.
        EXPECT_EQ(status.st_mode & 07777, 0700u);
    }
    EXPECT_LT(first.watcher->Id, second.watcher->Id);
    // Names that would leave the private folder, or name nothing, are refused, and the size check
    // after shows a failed add leaves no watcher behind.
    for (const char* name : {"../x", "a/b", "", ".."})
        EXPECT_FALSE(list.add(name, "server", false, 1, "/").ok()) << name;
    EXPECT_EQ(list.watchers().size(), 2u);
}

TEST_F(WatchListTest, ChangesMarkACopyUnlessSuspendedAndTheListOnDiskFollows) {
    TWatchList list(dataFolder());
    std::vector<TWatcher*> changed;
    QObject::connect(&list, &TWatchList::OnWatcherChanged,
                     [&](TWatcher* watcher) { changed.push_back(watcher); });
    const AddedWatcher added = list.add("notes.txt", "srv", false, 2, "/home/u");
    ASSERT_TRUE(added.ok()) << added.error;

    // Writes while suspended stand for the explorer's own downloads; even after resuming and
    // pumping they must not mark the copy.
    list.setSuspended(true);
    writeFile(added.path, "downloaded by the explorer itself");
    list.setSuspended(false);
    pump(300);
    EXPECT_TRUE(changed.empty());
    EXPECT_FALSE(added.watcher->Modified);
    EXPECT_FALSE(fs::exists(list.watchFile())) << "no modified copy, no list";

    writeFile(added.path, "edited by the user");
    pump(2000, [&] { return !changed.empty(); });
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_TRUE(added.watcher->Modified);
    // Written at once, not only at close: a crash keeps the pending edit.
    const core::IniLoadResult onDisk = core::IniFile::load(list.watchFile());
    ASSERT_TRUE(onDisk.ok());
    ASSERT_EQ(onDisk.ini.sections().size(), 1u);
    const std::string section = onDisk.ini.sections().front();
    EXPECT_EQ(onDisk.ini.readString(section, "FileName", ""), added.path.string());
    EXPECT_EQ(onDisk.ini.readString(section, "Server", ""), "srv");
    EXPECT_EQ(onDisk.ini.readString(section, "Dir", ""), "/home/u");
    EXPECT_EQ(onDisk.ini.readInteger(section, "Kind", 0), 2);

    const fs::path folder = added.path.parent_path();
    // Removing the last watcher deletes its private folder and the watch file along with it.
    ASSERT_TRUE(list.remove(added.watcher->Id).ok());
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_FALSE(fs::exists(list.watchFile()));
}

TEST_F(WatchListTest, TwoHundredCopiesAllReport) {
    TWatchList list(dataFolder());
    int changes = 0;
    QObject::connect(&list, &TWatchList::OnWatcherChanged, [&](TWatcher*) { ++changes; });
    std::vector<fs::path> copies;
    for (int i = 0; i < 200; ++i) {
        const AddedWatcher added = list.add("file" + std::to_string(i) + ".txt", "srv", false, 1, "/");
        ASSERT_TRUE(added.ok()) << added.error;
        writeFile(added.path, "downloaded");
        copies.push_back(added.path);
    }
    // The first writes are not suspended and may report, so pumping, then clearing the counter and
    // every Modified flag, makes the edits below start from fresh copies.
    pump(300);
    changes = 0;
    for (auto& watcher : list.watchers())
        watcher->Modified = false;
    for (const auto& copy : copies)
        writeFile(copy, "edited");
    pump(5000, [&] { return changes == 200; });
    EXPECT_EQ(changes, 200);
}

TEST_F(WatchListTest, SavingAndRestoring) {
    {
        TWatchList empty(dataFolder());
        ASSERT_TRUE(empty.Save().ok());
        EXPECT_FALSE(fs::exists(dataFolder())) << "an empty list makes no data folder";
    }
    fs::path restoredFrom;
    {
        TWatchList list(dataFolder());
        // kept is edited by the user, plain is only written while suspended, and gone is never
        // written; only the modified copy is expected in the saved file.
        const AddedWatcher kept = list.add("kept.txt", "srv", true, 4, "/a");
        const AddedWatcher plain = list.add("plain.txt", "srv", false, 1, "/b");
        const AddedWatcher gone = list.add("gone.txt", "srv", true, 1, "/c");
        ASSERT_TRUE(kept.ok() && plain.ok() && gone.ok());
        list.setSuspended(true);
        writeFile(plain.path, "downloaded, never edited");
        list.setSuspended(false);
        writeFile(kept.path, "the user's edit");
        pump(300);
        ASSERT_TRUE(list.Save().ok());
        const core::IniLoadResult saved = core::IniFile::load(list.watchFile());
        ASSERT_TRUE(saved.ok());
        // gone.txt was never written: its section is left out, and the index numbers keep the gap.
        EXPECT_EQ(saved.ini.sections(), std::vector<std::string>{"File_0"});
        restoredFrom = kept.path;
    }
    // A section without Kind, and one whose copy is gone.
    core::IniLoadResult saved = core::IniFile::load(dataFolder() / "watch.dat");
    ASSERT_TRUE(saved.ok());
    // Without Kind, loading must fall back to a default, which the restored watcher shows as 1.
    saved.ini.deleteKey("File_0", "Kind");
    // This section points into a folder that does not exist, so its copy cannot be restored.
    saved.ini.writeString("File_2", "FileName", (dataFolder() / "edit" / "zzzzzz" / "missing.txt").string());
    ASSERT_TRUE(saved.ini.save(dataFolder() / "watch.dat").ok());

    TWatchList restored(dataFolder());
    const WatchListResult loaded = restored.Load();
    // Loading names the missing copy in its error yet still restores the other one.
    EXPECT_NE(loaded.error.find("missing.txt"), std::string::npos) << loaded.error;
    ASSERT_EQ(restored.watchers().size(), 1u);
    const TWatcher& watcher = *restored.watchers().front();
    EXPECT_TRUE(watcher.Modified);
    EXPECT_EQ(watcher.Kind, 1);
    EXPECT_EQ(watcher.Server, "srv");
    EXPECT_EQ(watcher.Dir, "/a");
    // The restored copy moves to a new path with its content intact, its old folder is removed,
    // and the rewritten file records the new path under the same section.
    EXPECT_NE(watcher.FileName, restoredFrom);
    EXPECT_EQ(readFile(watcher.FileName), "the user's edit");
    EXPECT_FALSE(fs::exists(restoredFrom.parent_path())) << "the old folder goes with its copy";
    const core::IniLoadResult rewritten = core::IniFile::load(restored.watchFile());
    ASSERT_TRUE(rewritten.ok());
    EXPECT_EQ(rewritten.ini.readString("File_0", "FileName", ""), watcher.FileName.string());
}

} // namespace
} // namespace velmora::explorer

int main(int argc, char** argv) {
    // Must exist before any test pumps events through QCoreApplication.
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
