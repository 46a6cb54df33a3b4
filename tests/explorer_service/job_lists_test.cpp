/*
 * Tests transfer filtering, deletion-script building, per-job file reservation and upload counting
 * against a temporary folder. TempFolder gives each test a fresh folder under /tmp and removes it
 * afterwards, so no filter file, list file or tree outlives its test. applyTransferFilter reads
 * download.* or upload.* ignore and allow files from that folder. buildDeletionScript turns
 * directory and file lists into psftp commands, which are checked back through
 * ssh::parseBatchLine. JobFiles::reserve picks unused client ids whose files vanish with the
 * object, and countUpload sums files and bytes.
 */
#include "core/list_file.hpp"
#include "explorer/service/job_files.hpp"
#include "explorer/service/job_lists.hpp"
#include "ssh/batch_script.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>

namespace velmora::explorer {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

class TempFolder : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/velmora-service-XXXXXX";
        // mkdtemp replaces the XXXXXX in place and creates a folder with a unique name. A failed
        // call stops the test before folder is set.
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    // TearDown runs even after failed assertions, so the whole tree is removed every time.
    void TearDown() override { fs::remove_all(folder); }
    void write(const fs::path& file, const std::string& text) {
        std::ofstream(file, std::ios::binary) << text;
    }
    fs::path folder;
};

using TransferFilter = TempFolder;

TEST_F(TransferFilter, IgnoreAndAllowListsOnDownloadsAndUploads) {
    fs::create_directory(folder / "up");
    for (const char* name : {"a.txt", "b.doc", "C.TXT"})
        write(folder / "up" / name, "x");
    // A folder whose name ends in .txt checks that upload filters let folders through.
    fs::create_directory(folder / "up" / "dir.txt");
    const std::string up = (folder / "up").string();
    const struct {
        const char* what;
        FilterDirection direction;
        // The cases show 0 filtering nothing, 1 applying the ignore file and 2 applying the allow
        // file.
        std::uint8_t filter;
        std::string ignore, allow;
        Lines objects, kept;
    } cases[] = {
        {"no filter", FilterDirection::Download, 0, "*", "", {"a.txt", "b"}, {"a.txt", "b"}},
        {"ignore, letter case ignored",
         FilterDirection::Download,
         1,
         "*.TXT\n",
         "",
         {"a.txt", "b.doc", "x/c.txt"},
         {"b.doc", "x/c.txt"}},
        {"allow with sets",
         FilterDirection::Download,
         2,
         "",
         "[ab].*\n",
         {"a.txt", "c.txt", "b.doc"},
         {"a.txt", "b.doc"}},
        {"allow without its file removes every plain name",
         FilterDirection::Download,
         2,
         "",
         "",
         {"a", "b/c"},
         {"b/c"}},
        {"upload ignore tests files by their name; folders pass",
         FilterDirection::Upload,
         1,
         "*.txt",
         "",
         {up + "/a.txt", up + "/b.doc", up + "/C.TXT", up + "/dir.txt", up + "/missing.txt"},
         {up + "/b.doc", up + "/dir.txt", up + "/missing.txt"}},
        {"upload allow",
         FilterDirection::Upload,
         2,
         "",
         "*.doc",
         {up + "/a.txt", up + "/b.doc", up + "/dir.txt"},
         {up + "/b.doc", up + "/dir.txt"}},
    };
    // Both filter files are removed before each case, so an empty string means the file is absent,
    // not empty. In these download cases, names with a slash such as x/c.txt and b/c stay whatever
    // the patterns say.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string prefix = c.direction == FilterDirection::Download ? "download" : "upload";
        fs::remove(folder / (prefix + ".ignore"));
        fs::remove(folder / (prefix + ".allow"));
        if (!c.ignore.empty())
            write(folder / (prefix + ".ignore"), c.ignore);
        if (!c.allow.empty())
            write(folder / (prefix + ".allow"), c.allow);
        Lines objects = c.objects;
        // objects is filtered in place. The upload missing.txt stays because no file of that name
        // exists to test.
        applyTransferFilter(c.direction, c.filter, folder, objects);
        EXPECT_EQ(objects, c.kept);
    }
}

// Each expected script opens with two "cd /" lines and ends with quit. A folder is emptied, then
// removed from its parent, deepest first. In the second case x is deleted in /a/b/, then b and e
// are removed from /a, then y is deleted, and last a is removed from /. fileCount counts distinct
// files.
TEST(DeletionScript, ScriptsForTheListedTrees) {
    const struct {
        const char* what;
        Lines directories, files, script;
        int fileCount;
    } cases[] = {
        {"a top-level folder with a file",
         {"/a"},
         {"/a/f"},
         {"cd /", "cd /", "cd /a/", "del f", "cd /", "rmdir a", "quit"},
         1},
        {"nested folders, deepest first; an empty folder only removes itself",
         {"/a/", "/a/b/", "/a/e/"},
         {"/a/b/x", "/a/y"},
         {"cd /", "cd /", "cd /a/b/", "del x", "cd /", "cd /a", "rmdir b", "cd /", "cd /a", "rmdir e", "cd /",
          "cd /a/", "del y", "cd /", "rmdir a", "quit"},
         2},
        {"blanks and quotes are written so that psftp reads them back",
         {"/d d/"},
         {"/d d/\"x\"", "/d d/ lead", "/d d/tab\tx"},
         {"cd /", "cd /", "cd \"/d d/\"", "del \"tab\tx\"", "del \" lead\"", "del \"\"x\"\"", "cd /",
          "rmdir \"d d\"", "quit"},
         3},
        {"left-over files of two folders, each from its own folder",
         {},
         {"/x/f1", "/yy/zz", "/x/f2"},
         {"cd /", "cd /", "cd /x/", "del f1", "del f2", "cd /", "cd /yy/", "del zz", "quit"},
         3},
        {"names differing in case both stay",
         {},
         {"/a/X", "/a/x"},
         {"cd /", "cd /", "cd /a/", "del X", "del x", "quit"},
         2},
        {"repeats count once",
         {"/a", "/a"},
         {"/a/f", "/a/f"},
         {"cd /", "cd /", "cd /a/", "del f", "cd /", "rmdir a", "quit"},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const DeletionScript script = buildDeletionScript(c.directories, c.files);
        EXPECT_EQ(script.lines, c.script);
        EXPECT_EQ(script.fileCount, c.fileCount);
    }
}

// Each name passes through scriptArgument and then the batch parser, and must come back exactly,
// including a lone quote and leading or trailing blanks.
TEST(DeletionScript, PsftpReadsEveryNameBackWhole) {
    for (const std::string name :
         {"plain", "a b", "\"x\"", " lead", "trail ", "tab\tx", "\"", "a\"b", "'q'"}) {
        SCOPED_TRACE(name);
        const auto parsed = ssh::parseBatchLine("del " + scriptArgument(name));
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->command, "del");
        EXPECT_EQ(parsed->argument, name);
    }
}

using JobFilesTest = TempFolder;

TEST_F(JobFilesTest, EachJobHasItsOwnListFileRemovedWhenTheJobGoes) {
    std::set<std::uint32_t> ids;
    std::vector<JobFiles> jobs;
    // 200 reservations in one folder must all get distinct non-zero ids, each with a list file of
    // mode 0600.
    for (int i = 0; i < 200; ++i) {
        JobFiles::Reserved reserved = JobFiles::reserve(folder);
        ASSERT_TRUE(reserved.files) << reserved.error;
        EXPECT_NE(reserved.files->clientId(), 0u);
        EXPECT_TRUE(ids.insert(reserved.files->clientId()).second);
        struct stat info {};
        ASSERT_EQ(::stat(reserved.files->listFile().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        // Moving each JobFiles into jobs keeps its files until jobs.clear() below.
        jobs.push_back(std::move(*reserved.files));
    }
    Lines refused;
    // Names containing LF, CR or NUL are refused and collected in refused, while the rest are
    // written. A leading dash, as in -ls, is accepted. An empty return means success.
    ASSERT_EQ(jobs[0].writeList({"a b", "bad\nname", "c\r", std::string("n\0ul", 4), "-ls"}, refused), "");
    EXPECT_EQ(core::readListFile(jobs[0].listFile()), (Lines{"a b", "-ls"}));
    EXPECT_EQ(refused.size(), 3u);
    ASSERT_EQ(jobs[1].writeScript({"cd /", "quit"}), "");
    std::ifstream script(jobs[1].scriptFile(), std::ios::binary);
    // Script lines are written with CRLF endings.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(script), {}), "cd /\r\nquit\r\n");
    // Destroying the JobFiles objects deletes their list and script files, which leaves the folder
    // empty.
    jobs.clear();
    EXPECT_TRUE(fs::is_empty(folder)) << "no list file or script is left over";
}

TEST_F(JobFilesTest, AnIdTakenByAnotherExplorerIsSkipped) {
    JobFiles::Reserved first = JobFiles::reserve(folder);
    ASSERT_TRUE(first.files);
    // Files of the next numbers, as another explorer sharing the folder would have made them.
    for (std::uint32_t id = first.files->clientId() + 1; id < first.files->clientId() + 50; ++id)
        write(folder / (std::to_string(id) + ".lst"), "");
    // reserve skips ids whose .lst file already exists, so the next id lands at or beyond the last
    // file written above.
    JobFiles::Reserved next = JobFiles::reserve(folder);
    ASSERT_TRUE(next.files);
    EXPECT_GE(next.files->clientId(), first.files->clientId() + 50);
}

TEST_F(JobFilesTest, UploadCountSkipsDotFoldersAndLinks) {
    fs::create_directories(folder / "t" / "sub");
    fs::create_directories(folder / "t" / ".hidden");
    write(folder / "t" / "a", "12345");
    write(folder / "t" / ".dotfile", "1");
    write(folder / "t" / "sub" / "b", "123");
    write(folder / "t" / ".hidden" / "c", "1234567");
    fs::create_directory_symlink(folder / "t" / "sub", folder / "t" / "link");
    write(folder / "single", "12");
    // Counted are a (5 bytes), .dotfile (1), sub/b (3) and single (2): 4 files and 11 bytes.
    // .hidden/c is skipped with its folder, and the link to sub is not followed, so b counts once.
    const UploadCount count = countUpload({(folder / "t").string(), (folder / "single").string()});
    EXPECT_EQ(count.files, 4);
    EXPECT_EQ(count.bytes, 5 + 1 + 3 + 2);
}

} // namespace
} // namespace velmora::explorer
