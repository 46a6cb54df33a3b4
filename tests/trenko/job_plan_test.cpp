/*
 * Checks how a command line and the files in a given folder become a job plan, with no server
 * involved. Each test writes list, ignore or batch files into a temporary folder, then calls
 * parseCommandLine and prepareJob through the helper below. It compares the resulting plan field
 * by field. Together they fix how list lines, local targets, remote paths and error texts are
 * normalised.
 */
#include "support/temp_folder.hpp"
#include "trenko/job_plan.hpp"

#include <gtest/gtest.h>

using namespace velmora::trenko;
using velmora::testing::TempFolder;
using velmora::testing::writeFile;

namespace {

// The folder is where the plan finds file.lst, list.txt, download.ignore and batch files named
// without a path, as the tests below write them there. The second parseCommandLine argument is
// left empty for every test.
JobPlan plan(const std::vector<std::string>& arguments, const std::filesystem::path& folder) {
    return prepareJob(parseCommandLine(arguments, std::nullopt), folder);
}

using Errors = std::vector<std::string>;

// Every argument error text, each with the command line that provokes it, in the order checked.
TEST(JobPlan, ArgumentErrorTable) {
    // No list file exists in this folder, so every job that needs a list reports an empty file
    // list.
    TempFolder empty;
    struct Case {
        std::vector<std::string> arguments;
        Errors errors;
    };
    // Each expected vector is compared whole, so both the texts and their order matter. -dnl alone
    // gives two errors, the missing destination first, while a relative -ldir such as tmp is
    // accepted. -help still needs a list, but -hlp and the other listing-style jobs need none. A
    // -listfile that does not exist yields only the empty-list error.
    const std::vector<Case> cases = {
        {{"-dnl", "-ldir", "tmp"}, {"Error: Empty file list"}},
        {{"-dnl"}, {"Error: Download destination not found", "Error: Empty file list"}},
        {{"-dnl", "-ldir", "/tmp"}, {"Error: Empty file list"}},
        {{"-upl"}, {"Error: Empty file list"}},
        {{"-remove"}, {"Error: Empty file list"}},
        {{"-getlist", "h:/pub"}, {"Error: Empty file list"}},
        {{"-b", "missing.bat"}, {"Error: Requested batch file not found"}},
        {{"-b"}, {"Error: Requested batch file not found"}},
        {{"-rename", "-newname", "b"}, {"Error: Old name not specified"}},
        {{"-rename", "-oldname", "a"}, {"Error: New name not specified"}},
        {{"-rename"}, {"Error: Old name not specified", "Error: New name not specified"}},
        {{"-rename", "-oldname"}, {"Error: Old name not specified", "Error: New name not specified"}},
        {{"-chmod"}, {"Error: Empty file list", "Error: chmod not specified"}},
        {{"-move"}, {"Error: Empty file list", "Error: move target not specified"}},
        {{"-help"}, {"Error: Empty file list"}},
        {{"-search", "*"}, {}},
        {{"-ls"}, {}},
        {{"-mkcol", "x"}, {}},
        {{"-del"}, {}},
        {{"-feat"}, {}},
        {{"-hlp"}, {}},
        {{"-dnl", "-ldir", "/tmp", "-listfile", "/nonexistent/list"}, {"Error: Empty file list"}},
    };
    for (const auto& test : cases) {
        // The label is the first argument plus the second when there is one, e.g. "-rename
        // -oldname", which tells the cases apart in a failure.
        SCOPED_TRACE(test.arguments.front() + (test.arguments.size() > 1 ? " " + test.arguments[1] : ""));
        EXPECT_EQ(plan(test.arguments, empty.path()).errors, test.errors);
    }
}

TEST(JobPlan, DownloadTargetObjectsAndFilter) {
    TempFolder folder;
    // The list shows the normalising rules: "a/" loses its slash, the blank line is dropped, CR is
    // stripped and the inner space of "sub dir" is kept.
    writeFile(folder.path() / "file.lst", "a/\r\n\r\nsub dir\r\nc.txt\n");
    // The repeated *.tmp is dropped, and the report checked below gives the patterns sorted and
    // joined with CR LF.
    writeFile(folder.path() / "download.ignore", "*.tmp\n*.bak\n*.tmp\n");
    const auto download =
        plan({"-dnl", "-ldir", "\"/tmp/x\"", "-rdir", "/pub/tree/", "-useignore"}, folder.path());
    EXPECT_TRUE(download.errors.empty());
    EXPECT_EQ(download.job, JobKind::Download);
    EXPECT_TRUE(download.listMode);
    EXPECT_EQ(download.initialDirectory, "/");
    EXPECT_EQ(download.localTarget, "/tmp/x/");
    EXPECT_EQ(download.objects, (std::vector<std::string>{"a", "sub dir", "c.txt"}));
    EXPECT_EQ(download.remoteFolder, "/pub/tree");
    EXPECT_EQ(download.remoteName, "");
    EXPECT_EQ(download.reports, (std::vector<std::string>{"Ignore patterns: *.bak\r\n*.tmp"}));
    // The pattern *.tmp refuses x.TMP, so the filter ignores case.
    EXPECT_FALSE(download.filter.passes("x.TMP"));
    EXPECT_TRUE(download.filter.passes("x.txt"));

    // The last argument is the target when -ldir is absent.
    EXPECT_EQ(plan({"-dnl", "-rdir", "/f", "/home/me"}, folder.path()).localTarget, "/home/me/");

    // A relative target is taken from the current folder.
    const std::string current = std::filesystem::current_path().string();
    // in/../down is folded to down before the current folder is put in front.
    EXPECT_EQ(plan({"-dnl", "-ldir", "in/../down", "-rdir", "/f"}, folder.path()).localTarget,
              current + "/down/");
    EXPECT_EQ(plan({"-dnl", "-rdir", "/f", "here"}, folder.path()).localTarget, current + "/here/");
}

// A list saved with a byte order mark, CR LF or LF line ends and empty lines gives the same names.
TEST(JobPlan, ListFilesInEveryLineStyle) {
    TempFolder folder;
    // The byte order mark is a separate literal because a \x escape would otherwise swallow the
    // hex digit f at the start of first.
    for (const std::string text : {"\xEF\xBB\xBF"
                                   "first\r\nsecond\r\n\r\n",
                                   "first\nsecond\n",
                                   "\xEF\xBB\xBF"
                                   "\nfirst\n\nsecond"}) {
        writeFile(folder.path() / "file.lst", text);
        EXPECT_EQ(plan({"-dnl", "-ldir", "/tmp"}, folder.path()).objects,
                  (std::vector<std::string>{"first", "second"}))
            << ::testing::PrintToString(text);
    }
}

TEST(JobPlan, ListFileReplacesFileLstAndListTxt) {
    TempFolder folder;
    writeFile(folder.path() / "file.lst", "from-file-lst\n");
    writeFile(folder.path() / "list.txt", "from-list-txt\n");
    writeFile(folder.path() / "job-42.lst", "one\ntwo\n");
    // -listfile names a list by its own path and wins over both default files. Without it, -remove
    // reads file.lst and -list with -ls reads list.txt.
    EXPECT_EQ(plan({"-remove", "-listfile", (folder.path() / "job-42.lst").string()}, folder.path()).objects,
              (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(plan({"-remove"}, folder.path()).objects, (std::vector<std::string>{"from-file-lst"}));
    EXPECT_EQ(plan({"-list", "-ls"}, folder.path()).objects, (std::vector<std::string>{"from-list-txt"}));
}

TEST(JobPlan, GetListTakesTheArgumentsAfterTheAddress) {
    TempFolder folder;
    // The address bob@host:/pub separates the options from the names to remove, and -rdir, not the
    // address, sets the starting folder.
    const auto removal = plan({"-getlist", "-rdir", "/pub", "bob@host:/pub", "a", "b c"}, folder.path());
    EXPECT_EQ(removal.job, JobKind::Remove);
    EXPECT_EQ(removal.objects, (std::vector<std::string>{"a", "b c"}));
    EXPECT_EQ(removal.initialDirectory, "/pub");
}

TEST(JobPlan, LegacyCopyChoosesByTheLastArgument) {
    TempFolder folder;
    writeFile(folder.path() / "exists.txt", "x");
    // No job option is given, and the last argument h:/pub makes this an upload of the existing
    // local file. The missing one is dropped from the objects without an error.
    const auto upload =
        plan({(folder.path() / "exists.txt").string(), (folder.path() / "missing").string(), "h:/pub"},
             folder.path());
    EXPECT_EQ(upload.job, JobKind::Upload);
    EXPECT_EQ(upload.objects, (std::vector<std::string>{(folder.path() / "exists.txt").string()}));
    EXPECT_TRUE(upload.errors.empty());

    // Here -rdir names a single file, so the plan is not in list mode. The remote name is its last
    // part, a.txt, and the local target /tmp/in gains a slash.
    const auto download = plan({"-rdir", "/pub/a.txt", "h:/pub/a.txt", "/tmp/in"}, folder.path());
    EXPECT_EQ(download.job, JobKind::Download);
    EXPECT_FALSE(download.listMode);
    EXPECT_EQ(download.localTarget, "/tmp/in/");
    EXPECT_EQ(download.remoteName, "a.txt");
    EXPECT_TRUE(download.errors.empty());
}

TEST(JobPlan, BatchLinesAndDirectoryNames) {
    TempFolder folder;
    // Blank lines are dropped and CR is stripped from each batch line; run.bat is found in the
    // given folder.
    writeFile(folder.path() / "run.bat", "cd /pub\r\n\r\ndir\r\nquit\r\n");
    const auto batch = plan({"-b", "run.bat"}, folder.path());
    EXPECT_TRUE(batch.errors.empty());
    EXPECT_EQ(batch.batchLines, (std::vector<std::string>{"cd /pub", "dir", "quit"}));
    EXPECT_EQ(batch.consoleLines, (std::vector<std::string>{"Execute run.bat"}));
    EXPECT_EQ(batch.initialDirectory, "/");

    const auto mkcol = plan({"-mkcol", "-rdir", "/pub", "new dir"}, folder.path());
    EXPECT_EQ(mkcol.directoryName, "new dir");
    EXPECT_EQ(mkcol.initialDirectory, "/pub");

    // A search keeps no starting folder even when -rdir is given.
    EXPECT_FALSE(plan({"-search", "x", "-rdir", "/pub"}, folder.path()).initialDirectory.has_value());
}

} // namespace
