/*
 * Runs the FTP engine against real vsftpd, proftpd and pyftpdlib servers started by the shared
 * fixture, each in passive and active mode, and checks results against the files in the server's
 * root folder. RealServer's SetUp starts each server kind once per process, then configures and
 * logs in a per-test engine that records errors both as codes and as text. Tests drive the engine
 * synchronously and compare hashes or contents on disk. Two more tests start servers of their own:
 * one behind an FTP proxy and one serving a sparse file above 4 GiB. A global environment removes
 * the scratch folder after every test has run.
 */
#include "ftp/engine/ftp.hpp"
#include "server_fixture.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <random>
#include <set>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <tuple>

using namespace velmora::ftp;
using namespace velmora::ftp::testing;
using namespace std::chrono_literals;

namespace {

const std::vector<std::string> kKinds = {"vsftpd", "proftpd", "pyftpdlib"};

std::filesystem::path scratch() {
    return std::filesystem::temp_directory_path() / ("velmora-ftp-engine-" + std::to_string(::getpid()));
}

// trunc makes a shorter write replace a longer existing file completely.
void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing file yields an empty string, since the failed stream reads nothing.
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A file in the server's root, owned like the files the server makes itself.
void putOnServer(const RunningServer& server, const std::string& name, const std::string& bytes) {
    const auto path = server.root() / name;
    writeFile(path, bytes);
    ::chown(path.c_str(), static_cast<uid_t>(std::stoi(server.value("OWNER_UID"))),
            static_cast<gid_t>(std::stoi(server.value("OWNER_GID"))));
}

class RealServer : public ::testing::TestWithParam<std::tuple<std::string, bool>> {
public:
    static void SetUpTestSuite() {
        // Adds every permission bit so servers running under other user ids can use the folder.
        std::filesystem::create_directories(scratch());
        std::filesystem::permissions(scratch(), std::filesystem::perms::all,
                                     std::filesystem::perm_options::add);
    }
    static void TearDownTestSuite() {
        servers_.clear();
        std::filesystem::remove_all(scratch());
    }

protected:
    void SetUp() override {
        const auto& [kind, passive] = GetParam();
        auto& server = servers_[kind]; // each kind starts once per program, when a test first needs it
        if (!server)
            server = std::make_unique<RunningServer>(kind, scratch());
        server_ = server.get();
        if (!server_->error().empty()) {
            if (::geteuid() == 0)
                FAIL() << server_->error();
            GTEST_SKIP() << server_->error();
        }
        local_ = scratch() / ("local-" + kind);
        std::filesystem::create_directories(local_);
        ftp_.Server = "127.0.0.1";
        ftp_.Port = server_->port();
        ftp_.Username = server_->value("USER");
        ftp_.Password = server_->value("PASSWORD");
        ftp_.Passive = passive;
        ftp_.Retries = 0;
        ftp_.ReplyTimeout = 20s;
        ftp_.DataTimeout = 20s;
        ASSERT_TRUE(ftp_.SetAsynchronous(false));
        ftp_.OnFtpError = [this](TMFtp&, int error, const std::string& text) {
            errors_.push_back(error);
            errorTexts_ += std::to_string(error) + " " + text + "; ";
        };
        // Setting VELMORA_FTP_TRACE to any value prints each sent command and each received reply
        // to stderr.
        if (std::getenv("VELMORA_FTP_TRACE"))
            ftp_.OnFtpInfo = [](TMFtp&, int info, const std::string& text) {
                if (info == kInfoCommandSent || info == kInfoReceived)
                    std::fprintf(stderr, "%d %s", info, text.c_str());
            };
        // Answers the engine's resume question with resumeAnswer_. It stays empty, which the first
        // GetFile in the overwrite test treats as overwrite, unless a test sets it.
        ftp_.OnFtpNeedInfo = [this](TMFtp&, FtpNeed need, std::string& value) {
            if (need == FtpNeed::Resume)
                value = resumeAnswer_;
        };
        ftp_.Connect();
        ASSERT_TRUE(ftp_.LoggedIn()) << errorTexts_;
    }
    // Disconnects only a session that is still open, because some tests may end with the
    // connection already gone.
    void TearDown() override {
        if (ftp_.Connected())
            ftp_.Disconnect();
    }
    // A name of this test's own, so that the parameters never share a remote file.
    std::string name(const std::string& base) const {
        const auto& [kind, passive] = GetParam();
        return base + (passive ? "-pasv" : "-port");
    }
    void expectSuccess(const std::string& what) {
        EXPECT_TRUE(ftp_.LastResult().ok) << what << ": " << ftp_.LastResult().text << " / " << errorTexts_;
    }

    static inline std::map<std::string, std::unique_ptr<RunningServer>> servers_;
    RunningServer* server_ = nullptr;
    std::filesystem::path local_;
    Reactor reactor_;
    TMFtp ftp_{reactor_};
    std::vector<int> errors_;
    std::string errorTexts_;
    std::string resumeAnswer_;
};

TEST_P(RealServer, DownloadsAndUploadsEveryBufferEdgeExactly) {
    // Zero, one, and values around several sizes and powers of two, such as 4095, 4096 and 4097,
    // plus a 3 MiB file with 7 extra bytes. Each size is also passed to randomBytes as its second
    // argument.
    const std::vector<std::size_t> sizes = {0,    1,    1514,  1515,  4095,
                                            4096, 4097, 65536, 65537, 3 * 1024 * 1024 + 7};
    for (std::size_t size : sizes)
        putOnServer(*server_, name("down-" + std::to_string(size)),
                    randomBytes(size, static_cast<unsigned>(size)));

    ftp_.ListDirectory();
    expectSuccess("LIST");
    for (std::size_t size : sizes) {
        const std::string remote = name("down-" + std::to_string(size));
        const int index = ftp_.FindFile(remote);
        ASSERT_GE(index, 0) << remote << " missing from the listing";
        // The listing must report the exact size, including 0 for the empty file.
        EXPECT_EQ(ftp_.FileEntries().GetEntry(static_cast<std::size_t>(index))->SizeValue(), size);

        const auto local = local_ / remote;
        ftp_.GetFile(remote, local);
        expectSuccess("RETR " + remote);
        EXPECT_EQ(sha256(local), sha256(server_->root() / remote)) << remote;

        const std::string uploaded = name("up-" + std::to_string(size));
        // The downloaded copy is uploaded, so a download fault that slipped through would also
        // show in the upload comparison.
        ftp_.PutFile(local, uploaded);
        expectSuccess("STOR " + uploaded);
        EXPECT_EQ(sha256(server_->root() / uploaded), sha256(local)) << uploaded;
    }
    EXPECT_TRUE(errors_.empty()) << errorTexts_;
}

// Name, folder flag and, for files, size: what a listing must tell alike whether it came by MLSD or LIST.
std::set<std::tuple<std::string, bool, std::uint64_t>> entriesOf(const TMFtp& ftp) {
    // Folders get size 0 so that only file sizes take part in the comparison.
    std::set<std::tuple<std::string, bool, std::uint64_t>> entries;
    for (std::size_t index = 0; index < ftp.AllEntries().Count(); ++index) {
        const auto entry = *ftp.AllEntries().GetEntry(index);
        entries.emplace(entry.Name(), entry.IsDirectory, entry.IsDirectory ? 0 : entry.SizeValue());
    }
    return entries;
}

TEST_P(RealServer, ListsByMlsdWhereOfferedWithTheSameEntriesAsListAndNamesKeepTheirBlanks) {
    const auto& [kind, passive] = GetParam();
    const std::string folder = name("mlsd");
    ftp_.MakeDirectory(folder);
    expectSuccess("MKD");
    ftp_.ChangeDirectory(folder);
    expectSuccess("CWD");
    ftp_.MakeDirectory("sub folder");
    const std::string content = randomBytes(4321, 11);
    writeFile(local_ / "blank", content);
    // The leading blank shows whether the upload, both listing paths and the download each keep
    // the name exactly.
    const std::string blankName = " leading blank.txt";
    ftp_.PutFile(local_ / "blank", blankName);
    expectSuccess("STOR with a leading blank");
    ftp_.PutFile(local_ / "blank", "plain.bin");
    expectSuccess("STOR");
    EXPECT_EQ(sha256(server_->root() / folder / blankName), sha256(local_ / "blank"))
        << "the name reached the server as sent";

    ftp_.ListDirectory();
    expectSuccess("listing");
    // vsftpd is the one kind expected to list by LIST here.
    EXPECT_EQ(ftp_.ListingByMlsd(), kind != "vsftpd") << "MLSD where FEAT offers MLST, LIST elsewhere";
    const auto byMlsd = entriesOf(ftp_);
    // Turning UseMlsd off forces LIST, so the same folder is listed both ways and the results are
    // compared.
    ftp_.UseMlsd = false;
    ftp_.ListDirectory();
    expectSuccess("LIST");
    EXPECT_FALSE(ftp_.ListingByMlsd());
    const auto byList = entriesOf(ftp_);
    EXPECT_EQ(byMlsd, byList);
    const std::set<std::tuple<std::string, bool, std::uint64_t>> expected = {
        {blankName, false, 4321}, {"plain.bin", false, 4321}, {"sub folder", true, 0}};
    EXPECT_EQ(byMlsd, expected);

    // Restored so that the download below looks up the name in an MLSD listing where the server
    // offers one.
    ftp_.UseMlsd = true;
    ftp_.ListDirectory();
    ASSERT_GE(ftp_.FindFile(blankName), 0);
    ftp_.GetFile(blankName, local_ / "blank-back");
    expectSuccess("RETR with a leading blank");
    EXPECT_EQ(sha256(local_ / "blank-back"), sha256(local_ / "blank"));
    EXPECT_TRUE(errors_.empty()) << errorTexts_;
}

TEST_P(RealServer, OverwritesALongerLocalFileAndResumesADownload) {
    const std::string content = randomBytes(1'000'000, 7);
    const std::string remote = name("resume-down");
    putOnServer(*server_, remote, content);
    const auto local = local_ / remote;

    // A 2 MB local file must end up exactly 1 MB, so the overwrite has to truncate it.
    writeFile(local, std::string(2'000'000, 'z'));
    ftp_.GetFile(remote, local); // no answer: overwrite
    expectSuccess("overwrite");
    EXPECT_TRUE(readFile(local) == content) << "overwritten file differs";

    // 300'000 of the 1'000'000 bytes are already local. With the answer Resume, the result must
    // equal the whole remote file.
    writeFile(local, content.substr(0, 300'000));
    resumeAnswer_ = "Resume";
    ftp_.GetFile(remote, local);
    expectSuccess("resume");
    EXPECT_TRUE(readFile(local) == content) << "resumed download differs";

    // The local file already matches in size, and it must come back unchanged.
    ftp_.GetFile(remote, local); // complete already: nothing to do
    expectSuccess("nothing to do");
    EXPECT_TRUE(readFile(local) == content) << "the local file changed";
}

TEST_P(RealServer, ResumesAnUpload) {
    const std::string content = randomBytes(700'000, 9);
    const std::string remote = name("resume-up");
    // The server holds the first 200'000 of 700'000 bytes.
    putOnServer(*server_, remote, content.substr(0, 200'000));
    const auto local = local_ / remote;
    writeFile(local, content);
    resumeAnswer_ = "Resume";
    ftp_.PutFile(local, remote);
    // A server that refuses REST skips the test, but only after checking that the engine did not
    // report success while leaving a wrong file.
    if (!ftp_.CanResume()) {
        EXPECT_FALSE(ftp_.LastResult().ok && readFile(server_->root() / remote) != content);
        GTEST_SKIP() << std::get<0>(GetParam()) << " refuses REST";
    }
    expectSuccess("resumed STOR");
    EXPECT_TRUE(readFile(server_->root() / remote) == content) << "resumed upload differs";
}

TEST_P(RealServer, RefusalsLeaveTheConnectionUsable) {
    const auto local = local_ / name("missing");
    ftp_.GetFile("no-such-file", local);
    // A missing remote file is expected to be reported as kErrPermissionDenied, the same code as
    // the refused writes below.
    EXPECT_EQ(ftp_.LastResult().error, kErrPermissionDenied);
    EXPECT_FALSE(std::filesystem::exists(local));
    // No partial or temporary local file whose name contains the target's name may remain.
    for (const auto& entry : std::filesystem::directory_iterator(local_))
        EXPECT_EQ(entry.path().filename().string().find(name("missing")), std::string::npos)
            << "left behind: " << entry.path();

    writeFile(local_ / "small", "abc");
    // The test expects the fixture's readonly folder to refuse writes while still allowing CWD and
    // LIST.
    ftp_.PutFile(local_ / "small", "readonly/" + name("denied"));
    EXPECT_EQ(ftp_.LastResult().error, kErrPermissionDenied);
    std::filesystem::remove(local_ / "small");

    ftp_.MakeDirectory("readonly/" + name("dir"));
    EXPECT_EQ(ftp_.LastResult().error, kErrPermissionDenied);

    ftp_.ChangeDirectory("readonly");
    expectSuccess("CWD after refusals");
    EXPECT_EQ(ftp_.CurrentDirectory(), "/readonly");
    ftp_.ListDirectory();
    expectSuccess("LIST after refusals");
    EXPECT_TRUE(ftp_.Connected());
}

TEST_P(RealServer, AsciiModeConvertsLineEnds) {
    const std::string remote = name("text");
    // Mixed line ends: LF, then CRLF, then LF.
    writeFile(local_ / "text", "one\ntwo\r\nthree\n");
    ftp_.TransferMode = TMFtpTransferType::AsciiTransfer;
    ftp_.PutFile(local_ / "text", remote);
    expectSuccess("ASCII STOR");
    const std::string stored = readFile(server_->root() / remote);
    // Either form passes, since a server may store an ASCII upload with CRLF or with its native
    // LF.
    EXPECT_TRUE(stored == "one\r\ntwo\r\nthree\r\n" || stored == "one\ntwo\nthree\n") << stored;

    ftp_.GetFile(remote, local_ / "text-back");
    expectSuccess("ASCII RETR");
    // The download always yields LF only, whatever form the server stored.
    EXPECT_EQ(readFile(local_ / "text-back"), "one\ntwo\nthree\n");
}

TEST_P(RealServer, DirectoriesRenameDeleteAndChmod) {
    const std::string base = name("tree");
    // The doubled and trailing slashes must be ignored, and the engine must finish inside the
    // deepest folder it created.
    ftp_.ForceDirectories("/" + base + "/a//b/", "/");
    expectSuccess("ForceDirectories");
    EXPECT_TRUE(std::filesystem::is_directory(server_->root() / base / "a" / "b"));
    EXPECT_EQ(ftp_.CurrentDirectory(), "/" + base + "/a/b");

    ftp_.ChangeDirectory("/");
    // A relative path resolved against "/". The first refused MKD must stop the chain, so x is
    // never created.
    ftp_.ForceDirectories("readonly/x/y", "/");
    EXPECT_EQ(ftp_.LastResult().error, kErrPermissionDenied) << "stops at the refused MKD";
    EXPECT_FALSE(std::filesystem::exists(server_->root() / "readonly" / "x"));

    const std::string spaced = name("my file");
    putOnServer(*server_, spaced, "x");
    ftp_.ChangeDirectory("/");
    ftp_.ChangeMode(spaced, "600");
    expectSuccess("SITE chmod");
    struct stat info {};
    ASSERT_EQ(::stat((server_->root() / spaced).c_str(), &info), 0);
    // 600 must leave read and write for the owner only.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    ftp_.RenameFile(spaced, spaced + " renamed");
    expectSuccess("rename");
    EXPECT_TRUE(std::filesystem::exists(server_->root() / (spaced + " renamed")));
    ftp_.DeleteFile(spaced + " renamed");
    expectSuccess("delete");
    EXPECT_FALSE(std::filesystem::exists(server_->root() / (spaced + " renamed")));
    // Removes only b; the folders above it stay on the server.
    ftp_.RemoveDirectory(base + "/a/b");
    expectSuccess("RMD");
    EXPECT_FALSE(std::filesystem::exists(server_->root() / base / "a" / "b"));
}

INSTANTIATE_TEST_SUITE_P(Servers, RealServer,
                         ::testing::Combine(::testing::ValuesIn(kKinds), ::testing::Bool()),
                         [](const auto& info) {
                             return std::get<0>(info.param) +
                                    (std::get<1>(info.param) ? "_passive" : "_active");
                         });

} // namespace

namespace {

// Settings of an engine that logs in to a server of the fixture.
void connectTo(TMFtp& ftp, const RunningServer& server, std::string& errors) {
    ftp.Server = "127.0.0.1";
    ftp.Port = server.port();
    ftp.Username = server.value("USER");
    ftp.Password = server.value("PASSWORD");
    ftp.Passive = true;
    ftp.Retries = 0;
    ftp.ReplyTimeout = 60s;
    ftp.DataTimeout = 60s;
    EXPECT_TRUE(ftp.SetAsynchronous(false));
    ftp.OnFtpError = [&errors](TMFtp&, int error, const std::string& text) {
        errors += std::to_string(error) + " " + text + "; ";
    };
    ftp.Connect();
}

// Returns false when the server could not start. As root it also records a failure, while the
// caller skips the test.
bool requireServer(const RunningServer& server) {
    if (server.error().empty())
        return true;
    if (::geteuid() == 0)
        ADD_FAILURE() << server.error();
    return false;
}

TEST(FtpProxy, UserAtHostSchemeReachesTheServerBehindIt) {
    std::filesystem::create_directories(scratch());
    RunningServer proxy("ftp-proxy", scratch());
    if (!requireServer(proxy))
        GTEST_SKIP() << proxy.error();
    putOnServer(proxy, "through-proxy", randomBytes(100'000, 3));

    Reactor reactor;
    TMFtp ftp(reactor);
    std::string errors;
    // The engine connects to ProxyServer and ProxyPort, while Port from connectTo names the server
    // behind the proxy.
    ftp.ProxyType = TMFtpProxyType::proxyUserSite;
    ftp.ProxyServer = "127.0.0.1";
    ftp.ProxyPort = static_cast<std::uint16_t>(std::stoi(proxy.value("PROXY_PORT")));
    connectTo(ftp, proxy, errors);
    ASSERT_TRUE(ftp.LoggedIn()) << errors;
    ftp.ListDirectory();
    EXPECT_GE(ftp.FindFile("through-proxy"), 0) << errors;
    const auto local = scratch() / "through-proxy";
    ftp.GetFile("through-proxy", local);
    EXPECT_TRUE(ftp.LastResult().ok) << errors;
    EXPECT_EQ(sha256(local), sha256(proxy.root() / "through-proxy"));
    ftp.Disconnect();
}

// A sparse file above 4 GiB on the server: sizes and offsets must not wrap at 32 bits.
TEST(LargeFile, DownloadsAFileAboveFourGiB) {
    // 4 GiB plus 4099 bytes, which is 4'294'971'395 and beyond the unsigned 32-bit range.
    constexpr std::int64_t size = (std::int64_t{4} << 30) + 4099;
    std::filesystem::create_directories(scratch());
    struct statvfs disk {};
    // The sparse source takes little space, but the copy is written in full, so at least three
    // times the size must be free.
    if (::statvfs(scratch().c_str(), &disk) != 0 ||
        static_cast<std::int64_t>(disk.f_bavail) * static_cast<std::int64_t>(disk.f_frsize) < 3 * size)
        GTEST_SKIP() << "not enough free disk for a copy of " << size << " bytes";
    // A server of its own in the folder large, separate from the parameterised servers.
    RunningServer server("vsftpd", scratch() / "large");
    if (!requireServer(server))
        GTEST_SKIP() << server.error();

    const auto remote = server.root() / "sparse.bin";
    {
        const int fd = ::open(remote.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, size), 0);
        // Marks at the start, across 2^32 (bytes 2^32 − 3 through 2^32 + 1), and ending at the
        // last byte. An offset that wrapped would put bytes in the wrong place and change the
        // hash.
        for (const std::int64_t offset : {std::int64_t{0}, (std::int64_t{1} << 32) - 3, size - 5})
            ASSERT_EQ(::pwrite(fd, "velmo", 5, offset), 5);
        ::close(fd);
        ::chown(remote.c_str(), static_cast<uid_t>(std::stoi(server.value("OWNER_UID"))),
                static_cast<gid_t>(std::stoi(server.value("OWNER_GID"))));
    }

    Reactor reactor;
    TMFtp ftp(reactor);
    std::string errors;
    connectTo(ftp, server, errors);
    ASSERT_TRUE(ftp.LoggedIn()) << errors;
    ftp.ListDirectory();
    const int index = ftp.FindFile("sparse.bin");
    ASSERT_GE(index, 0);
    EXPECT_EQ(ftp.FileEntries().GetEntry(static_cast<std::size_t>(index))->SizeValue(),
              static_cast<std::uint64_t>(size));

    const auto local = scratch() / "large-copy.bin";
    ftp.GetFile("sparse.bin", local);
    EXPECT_TRUE(ftp.LastResult().ok) << errors;
    // The byte counter must hold the full size, beyond 32 bits.
    EXPECT_EQ(ftp.TransferredBytes(), size);
    EXPECT_EQ(std::filesystem::file_size(local), static_cast<std::uintmax_t>(size));
    EXPECT_EQ(sha256(local), sha256(remote));
    // Both large files are removed at once, so their disk space is freed before other tests run.
    std::filesystem::remove(local);
    std::filesystem::remove(remote);
    ftp.Disconnect();
}

} // namespace

namespace {

// Removes the scratch folder once every test has run.
class ScratchCleanup : public ::testing::Environment {
public:
    // A global environment tears down after every suite, so folders left by all tests in this
    // process are removed here.
    void TearDown() override { std::filesystem::remove_all(scratch()); }
};
// gtest takes ownership of the environment; the pointer exists only so that registration happens
// during static initialisation.
const auto* const kCleanup = ::testing::AddGlobalTestEnvironment(new ScratchCleanup);

} // namespace
