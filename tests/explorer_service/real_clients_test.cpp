// Job services driving the real clients from a clients folder of links, against vsftpd, Apache
// mod_dav and sshd started on 127.0.0.1 by the scripts of tests/servers.

#include "core/shell_quote.hpp"
#include "explorer/service/directory_lister.hpp"
#include "explorer/service/job_lists.hpp"
#include "platform/process.hpp"
#include "progress/progress_window.hpp"
#include "protocol/catalogue.hpp"
#include "service_harness.hpp"
#include "support/shell.hpp"
#include "support/temp_folder.hpp"
#include "test_server.hpp"

#include <QApplication>
#include <QPushButton>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <signal.h>
#include <unistd.h>

namespace velmora::explorer::testing {
namespace {

using velmora::testing::runShell;
using velmora::testing::sha256;
using velmora::testing::shellQuoted;
using Names = std::set<std::string>;

// Names a listing must carry whole: blanks, UTF-8, quotes, a leading "-".
const Names kFileNames = {"a b.txt", "\xc3\xbc-umlaut.txt", "q\"uote.txt", "it's.txt", "-rf", "plain"};
// Folder names with a blank and a leading "-".
const Names kFolderNames = {"sub dir", "-dir"};

// The same seed always gives the same bytes. Each byte is the low 8 bits of one Mersenne Twister
// draw.
std::string randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(generator());
    return bytes;
}

// The comma operator increments seed after each file. The files, in the set's sorted order, get
// 1000 to 6000 bytes with seeds 1 to 6, and the two folders' inner files use seeds 7 and 8.
void makeFolder(const fs::path& folder) {
    fs::create_directories(folder);
    unsigned seed = 1;
    for (const std::string& name : kFileNames)
        std::ofstream(folder / name, std::ios::binary) << randomBytes(1000 * seed, seed), ++seed;
    for (const std::string& name : kFolderNames) {
        fs::create_directories(folder / name);
        std::ofstream(folder / name / "inner file", std::ios::binary) << randomBytes(70000, seed++);
    }
}

// Maps each relative path to "<dir>" or to the SHA-256 of its contents. Two trees compare equal
// only with the same names, kinds and bytes.
std::map<std::string, std::string> layout(const fs::path& root) {
    std::map<std::string, std::string> result;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        result[fs::relative(entry.path(), root).string()] =
            entry.is_directory() ? "<dir>" : sha256(entry.path());
    return result;
}

// Collects the names of every entry in the list.
Names names(const ftp::TMFtpFileInfoList& list) {
    Names result;
    for (std::size_t index = 0; index < list.Count(); ++index)
        result.insert(std::string(list.NameAt(index)));
    return result;
}

// Everything a test needs about one started server.
struct Peer {
    std::string protocol; // service name
    std::unique_ptr<Server> server;
    ConnectionSettings settings;
    fs::path root;        // the served folder on disk
    std::string rootPath; // the same folder as the client sees it
    std::string owner;    // "uid:gid" the server acts as, for what the test puts there
};

// The parameter names the server kind. startPeer turns it into a protocol and a script.
class RealClients : public ::testing::TestWithParam<std::string> {
protected:
    // The folder is opened to every user, and the clients are linked into bin. The one binary at
    // PSCP serves as both pscp and psftp.
    void SetUp() override {
        folder = freshFolder("velmora-service-real");
        fs::permissions(folder, fs::perms::all, fs::perm_options::add);
        bin = folder / "bin";
        fs::create_directories(bin);
        fs::create_symlink(TRENKO, bin / "trenko");
        fs::create_symlink(PLUVIK, bin / "pluvik");
        for (const char* role : {"pscp", "psftp"})
            fs::create_symlink(PSCP, bin / role);
        peer = startPeer(GetParam());
    }
    // The server is stopped before the folder that holds its instance is removed.
    void TearDown() override {
        peer.server.reset();
        fs::remove_all(folder);
    }

    // Any kind other than vsftpd or apache is started as sshd with ssh-server.sh.
    Peer startPeer(const std::string& kind) {
        Peer made;
        const fs::path instance = folder / kind;
        if (kind == "vsftpd") {
            made.protocol = "FTP";
            made.server = std::make_unique<Server>(
                "ftp-server.sh", std::vector<std::string>{kind, instance.string()}, instance);
        } else if (kind == "apache") {
            made.protocol = "WebDAV";
            made.server = std::make_unique<Server>(
                "dav-server.sh", std::vector<std::string>{kind, instance.string(), "--auth", "basic"},
                instance);
        } else {
            made.protocol = "SSH";
            made.server = std::make_unique<Server>("ssh-server.sh",
                                                   std::vector<std::string>{instance.string()}, instance);
        }
        const Server& server = *made.server;
        // A server that did not start leaves only the protocol and server set. skipWhenUnavailable
        // reads its status later.
        if (server.status() != 0)
            return made;
        made.settings.host = server["HOST"];
        made.settings.port = std::stoi(server["PORT"]);
        made.settings.username = server["USER"];
        made.settings.password = server["PASSWORD"];
        made.settings.verboseLevel = vlCommon;
        // For sshd the login uses the server's key, new host keys are accepted, and the served
        // root is a folder the test makes itself. owner stays empty, so nothing is chowned.
        if (kind == "sshd") {
            made.settings.useKeyFile = true;
            made.settings.keyFile = server["KEY"];
            made.settings.acceptNewKeys = true;
            made.root = folder / "ssh-root";
            fs::create_directories(made.root);
            made.rootPath = made.root.string() + "/";
        } else {
            made.root = server["ROOT"];
            made.rootPath = kind == "apache" ? server["BASE_PATH"] : server["HOME_PATH"];
            // rootPath always ends in '/', so rootPath + "list" names a child of the served root.
            if (!made.rootPath.ends_with('/'))
                made.rootPath += '/';
            made.owner = server["OWNER_UID"] + ":" + server["OWNER_GID"];
        }
        return made;
    }

    // Each call makes a fresh service with the clients folder, protocol and settings, attached to
    // the shared log. Callers then change the paths and objects.
    std::unique_ptr<TConnectionService> service() {
        auto made = std::make_unique<TConnectionService>(loop);
        made->setClientsDir(bin);
        made->SetActiveService(peer.protocol);
        made->Settings() = peer.settings;
        log.attach(*made);
        return made;
    }

    // Puts a local tree into the served folder, owned by the server's user.
    void serve(const fs::path& from, const std::string& name) {
        fs::copy(from, peer.root / name, fs::copy_options::recursive);
        // Copied files belong to the test's user. They are chowned so that the server can change
        // and delete them.
        if (!peer.owner.empty())
            runShell("chown -R " + peer.owner + " " + shellQuoted((peer.root / name).string()));
    }

    // Whether the server cannot run here; in CI, where the test command installs every server, that fails.
    bool skipWhenUnavailable() {
        // A status of 77 is taken as the server not being able to run here. Any other non-zero
        // status fails below.
        if (peer.server->status() == 77) {
            const char* ci = std::getenv("CI");
            // In CI, with CI set to "true", a server that cannot run is a failure, not a skip.
            EXPECT_FALSE(ci && std::string(ci) == "true")
                << "the server must run in CI: " << peer.server->error();
            return true;
        }
        EXPECT_EQ(peer.server->status(), 0) << peer.server->error();
        return false;
    }

    // Members are destroyed in reverse order, so peer and its server go first and the loop goes
    // after log.
    fs::path folder;
    fs::path bin;
    ServiceLoop loop;
    EventLog log;
    Peer peer;
};

// A folder of each protocol, listed into ListedFiles and ListedDirectories, is the server's folder.
TEST_P(RealClients, AListingIsTheServersFolder) {
    if (skipWhenUnavailable())
        GTEST_SKIP() << GetParam() << " cannot run here: " << peer.server->error();
    makeFolder(folder / "local" / "list");
    serve(folder / "local" / "list", "list");
    auto job = service();
    // remotePath names the listed folder without a trailing slash.
    job->Settings().remotePath = peer.rootPath + "list";
    ASSERT_TRUE(job->Listing());
    ASSERT_TRUE(waitUntil([&] { return job->jobEnded(); }, 60000));
    // Google Test streams the message only on failure, so front() is read only when errors is not
    // empty.
    EXPECT_TRUE(log.errors.empty()) << log.errors.front();
    EXPECT_EQ(log.ends, 1);
    EXPECT_EQ(names(job->ListedFiles()), kFileNames);
    Names folders = names(job->ListedDirectories());
    if (peer.protocol == "WebDAV") { // pluvik lists the collection itself as ".."
        EXPECT_EQ(folders.erase(".."), 1u);
    }
    EXPECT_EQ(folders, kFolderNames);
    for (std::size_t index = 0; index < job->ListedFiles().Count(); ++index) {
        const auto entry = job->ListedFiles().GetEntry(index);
        // Each size must match the file on disk. The date must be one actually read, not that
        // fixed text.
        EXPECT_EQ(entry->SizeValue(), fs::file_size(peer.root / "list" / entry->Name())) << entry->Name();
        EXPECT_NE(entry->Date(), "1/1/80 12:00") << entry->Name();
    }
    // After its end the job is back to the pending operation.
    EXPECT_EQ(job->Operation(), oPending);
}

TEST_P(RealClients, ATreeGoesDownAndUpUnchanged) {
    if (skipWhenUnavailable())
        GTEST_SKIP() << GetParam() << " cannot run here: " << peer.server->error();
    makeFolder(folder / "local" / "tree");
    serve(folder / "local" / "tree", "tree");
    // The upload target belongs to the server's user so that the server can write into it.
    fs::create_directories(peer.root / "uploads");
    if (!peer.owner.empty())
        runShell("chown " + peer.owner + " " + shellQuoted((peer.root / "uploads").string()));

    // The progress link is made before the service, and ProgressEnabled is checked right after
    // that.
    fs::create_symlink(PROGRESS, bin / "progress"); // the real window follows both jobs
    auto down = service();
    ASSERT_TRUE(down->ProgressEnabled());
    down->Settings().remotePath = peer.rootPath;
    down->Settings().localPath = (folder / "down").string();
    fs::create_directories(folder / "down");
    // The object "tree" is downloaded from the served root into down.
    down->RemoteObjects() = {"tree"};
    ASSERT_TRUE(down->Download());
    EXPECT_NE(down->ProgressHandle(), 0) << "the progress window announced itself";
    ASSERT_TRUE(waitUntil([&] { return down->jobEnded(); }, 60000));
    EXPECT_TRUE(log.errors.empty()) << log.errors.front();
    EXPECT_EQ(layout(folder / "down" / "tree"), layout(peer.root / "tree"));

    auto up = service();
    up->Settings().remotePath = peer.rootPath + "uploads";
    up->LocalObjects() = {(folder / "local" / "tree").string()};
    ASSERT_TRUE(up->Upload());
    // The expected 8 is the six file names plus the two folder names. The two inner files are not
    // counted.
    EXPECT_EQ(up->FilesTotal(), static_cast<std::int64_t>(kFileNames.size() + kFolderNames.size()));
    ASSERT_TRUE(waitUntil([&] { return up->jobEnded(); }, 60000));
    EXPECT_TRUE(log.errors.empty()) << log.errors.front();
    EXPECT_EQ(layout(peer.root / "uploads" / "tree"), layout(folder / "local" / "tree"));
    // Both services share the log, so two ends in all.
    EXPECT_EQ(log.ends, 2);
}

// Twenty jobs side by side on one server: each its own client ID and list file, all end, none is left.
TEST_P(RealClients, TwentyJobsAtOnce) {
    if (skipWhenUnavailable())
        GTEST_SKIP() << GetParam() << " cannot run here: " << peer.server->error();
    makeFolder(folder / "local" / "tree");
    serve(folder / "local" / "tree", "tree");
    std::vector<std::unique_ptr<TConnectionService>> jobs;
    std::set<std::uint32_t> ids;
    std::set<fs::path> listFiles;
    // Each job gets its own local folder. Its ID and list file are taken before Download.
    for (int index = 0; index < 20; ++index) {
        jobs.push_back(service());
        TConnectionService& job = *jobs.back();
        job.Settings().remotePath = peer.rootPath;
        job.Settings().localPath = (folder / ("down" + std::to_string(index))).string();
        fs::create_directories(job.Settings().localPath);
        job.RemoteObjects() = {"tree"};
        ids.insert(job.clientId());
        listFiles.insert(job.listFile());
        ASSERT_TRUE(job.Download());
    }
    // Twenty distinct IDs and twenty distinct list files.
    EXPECT_EQ(ids.size(), 20u);
    EXPECT_EQ(listFiles.size(), 20u);
    const fs::path jobsFolder = jobs.front()->listFile().parent_path();
    // While the jobs run, the shared jobs folder holds exactly their twenty list files.
    EXPECT_EQ(std::distance(fs::directory_iterator(jobsFolder), {}), 20);
    // 120 s allows for twenty clients sharing one server.
    ASSERT_TRUE(waitUntil(
        [&] {
            return std::all_of(jobs.begin(), jobs.end(), [](const auto& job) { return job->jobEnded(); });
        },
        120000));
    EXPECT_EQ(log.ends, 20);
    EXPECT_TRUE(log.errors.empty()) << log.errors.front();
    for (int index = 0; index < 20; ++index)
        EXPECT_EQ(layout(folder / ("down" + std::to_string(index)) / "tree"), layout(peer.root / "tree"));
    // Destroying the services must remove every list file.
    jobs.clear();
    EXPECT_TRUE(fs::is_empty(jobsFolder)) << "no list file is left over";
}

// SSH changes go through the command runner, not a job client.
using RealClientJobs = RealClients;

// The jobs that change the server: each changes exactly the objects it names.
TEST_P(RealClientJobs, JobsChangeExactlyTheNamedObjects) {
    if (skipWhenUnavailable())
        GTEST_SKIP() << GetParam() << " cannot run here: " << peer.server->error();
    const fs::path local = folder / "local" / "work";
    fs::create_directories(local / "del dir" / "inner");
    fs::create_directories(local / "target dir");
    // Each file holds its own name as its contents.
    for (const char* name :
         {"del me.txt", "old name.txt", "mv.txt", "cp.txt", "keep.txt", "del dir/inner/x.txt", "report.doc"})
        std::ofstream(local / name) << name;
    serve(local, "work");
    const fs::path served = peer.root / "work";
    const std::string remote = peer.rootPath + "work";

    // Runs one job on a fresh service and waits for its end.
    const auto run = [&](const std::function<bool(TConnectionService&)>& operation) {
        log = EventLog{};
        auto job = service();
        job->Settings().remotePath = remote;
        if (!operation(*job))
            return std::unique_ptr<TConnectionService>();
        EXPECT_TRUE(waitUntil([&] { return job->jobEnded(); }, 60000));
        EXPECT_TRUE(log.errors.empty()) << log.errors.front();
        EXPECT_EQ(log.ends, 1);
        return job;
    };
    ASSERT_TRUE(run([](TConnectionService& job) {
        // A file and a non-empty folder are deleted in one job.
        job.RemoteObjects() = {"del me.txt", "del dir"};
        return job.DeleteObjects();
    }));
    EXPECT_FALSE(fs::exists(served / "del me.txt"));
    EXPECT_FALSE(fs::exists(served / "del dir"));
    EXPECT_TRUE(fs::exists(served / "keep.txt"));

    ASSERT_TRUE(run([](TConnectionService& job) {
        job.RemoteObjects() = {"old name.txt"};
        return job.RenameObject("new 'name' \"q\".txt");
    }));
    EXPECT_FALSE(fs::exists(served / "old name.txt"));
    EXPECT_TRUE(fs::exists(served / "new 'name' \"q\".txt"));

    ASSERT_TRUE(run([&](TConnectionService& job) {
        job.RemoteObjects() = {"mv.txt"};
        // The target folder is given as a full remote path.
        return job.MoveObjects(remote + "/target dir");
    }));
    EXPECT_FALSE(fs::exists(served / "mv.txt"));
    EXPECT_TRUE(fs::exists(served / "target dir" / "mv.txt"));

    ASSERT_TRUE(run([](TConnectionService& job) {
        // MakeCollection takes the new folder's name from LocalObjects.
        job.LocalObjects() = {"new folder \xc3\xbc"};
        return job.MakeCollection();
    }));
    EXPECT_TRUE(fs::is_directory(served / "new folder \xc3\xbc"));

    std::set<std::string> found;
    const auto search = run([&](TConnectionService& job) {
        // The handler is connected before the search starts, so no hit is missed.
        QObject::connect(&job, &TConnectionService::OnItemFound,
                         [&](const QString& text, qint64) { found.insert(text.toStdString()); });
        return job.SearchObjects("*.doc");
    });
    ASSERT_TRUE(search);
    ASSERT_FALSE(found.empty()) << "the search found report.doc";
    for (const std::string& hit : found)
        EXPECT_NE(hit.substr(0, hit.find('?')).find("report.doc"), std::string::npos) << hit;

    if (peer.protocol == "WebDAV") {
        ASSERT_TRUE(run([&](TConnectionService& job) {
            job.RemoteObjects() = {"cp.txt"};
            return job.CopyObjects(remote + "/target dir");
        }));
        EXPECT_TRUE(fs::exists(served / "cp.txt"));
        EXPECT_TRUE(fs::exists(served / "target dir" / "cp.txt"));

        // Runs a listing and returns the named entry's twelfth slot. "(not listed)" comes back
        // when the listing was refused or the name is absent.
        const auto lockOwnerOf = [&](const std::string& name) {
            auto listing = run([](TConnectionService& job) { return job.Listing(); });
            for (std::size_t index = 0; listing && index < listing->ListedFiles().Count(); ++index)
                if (listing->ListedFiles().NameAt(index) == name)
                    return listing->ListedFiles().GetEntry(index)->Slots[11];
            return std::string("(not listed)");
        };
        ASSERT_TRUE(run([](TConnectionService& job) {
            job.RemoteObjects() = {"keep.txt"};
            job.LockOwner = "tester";
            return job.LockObjects();
        }));
        EXPECT_NE(lockOwnerOf("keep.txt").find("tester"), std::string::npos);
        ASSERT_TRUE(run([](TConnectionService& job) {
            job.RemoteObjects() = {"keep.txt"};
            return job.UnlockObjects();
        }));
        // After the unlock the slot is empty.
        EXPECT_EQ(lockOwnerOf("keep.txt"), "");
    } else {
        auto job = service();
        job->RemoteObjects() = {"cp.txt"};
        // FTP refuses the copy at once, so there is no job to wait for.
        EXPECT_FALSE(job->CopyObjects(remote + "/target dir")) << "FTP has no copy";
    }
}

// What a user would type into the new-folder box.
class TypedName : public ServiceUserInterface {
public:
    // Keeps the name that every prompt is answered with.
    explicit TypedName(QString name) : name_(std::move(name)) {}
    // Every question gets the same name, whatever its title and text. CreateDirectory below relies
    // on this for its folder name.
    std::optional<QString> askText(const QString&, const QString&, const QString&) override { return name_; }
    // Errors are not shown. The tests read them from the log.
    void showError(const QString&) override {}

private:
    QString name_;
};

class RealPlink : public RealClients {
protected:
    // A runner of a plink link in the clients folder, logging in with the server's key.
    std::unique_ptr<TPLinkConnection> keyRunner() {
        // create_symlink throws if bin/plink already exists, so each test may call this once and
        // must not link plink itself as well.
        fs::create_symlink(PSCP, bin / "plink");
        auto runner = std::make_unique<TPLinkConnection>(bin / "plink");
        runner->Settings.host = peer.settings.host;
        runner->Settings.port = peer.settings.port;
        runner->Settings.login = peer.settings.username;
        runner->Settings.useKeyFile = true;
        runner->Settings.keyFile = peer.settings.keyFile;
        runner->Settings.acceptNewKeys = true;
        return runner;
    }
};

// Hostile names through the plink runner: exactly the named objects change, nothing else runs.
TEST_P(RealPlink, HostileNamesChangeExactlyTheNamedObjects) {
    if (skipWhenUnavailable())
        GTEST_SKIP() << GetParam() << " cannot run here: " << peer.server->error();
    fs::create_symlink(PSCP, bin / "plink");
    // The pid makes the marker unique per run.
    const std::string marker = "PWNED-" + std::to_string(::getpid());
    const fs::path work = peer.root / "hostile";
    fs::create_directories(work / "dest dir");
    const std::vector<std::string> names = {
        "a'b", "$(touch " + marker + ")", "x;y", "-rf", "a b", "keep", "b", "y"};
    for (const std::string& name : names)
        std::ofstream(work / name) << name;
    TPLinkConnection runner(bin / "plink");
    TypedName typed(QString::fromStdString("new $(touch " + marker + ")"));

    // Each job shares one runner and answers prompts with the typed name. done records the OnInput
    // texts: success means the last one ends in " DONE", and failure means it does not.
    const auto run = [&](const std::function<bool(TConnectionService&)>& operation, bool succeeds = true) {
        log = EventLog{};
        auto job = std::make_unique<TConnectionService>(loop, &typed);
        job->setClientsDir(bin);
        job->SetActiveService("SSH");
        job->Settings() = peer.settings;
        job->Settings().remotePath = work.string();
        job->setPlinkRunner(&runner);
        log.attach(*job);
        std::vector<std::string> done;
        QObject::connect(job.get(), &TConnectionService::OnInput,
                         [&](const QString& text, qint64) { done.push_back(text.toStdString()); });
        EXPECT_TRUE(operation(*job));
        EXPECT_TRUE(waitUntil([&] { return job->jobEnded(); }, 30000));
        EXPECT_EQ(log.ends, 1);
        EXPECT_EQ(log.errors.empty(), succeeds) << (log.errors.empty() ? "" : log.errors.front());
        EXPECT_EQ(!done.empty() && done.back().ends_with(" DONE"), succeeds) << "a failure is never DONE";
    };
    run([](TConnectionService& job) {
        // The lambda captures nothing, so the marker name is built again from the same pid.
        job.RemoteObjects() = {"a'b", "$(touch " + std::string("PWNED-") + std::to_string(::getpid()) + ")"};
        return job.DeleteObjects();
    });
    EXPECT_FALSE(fs::exists(work / "a'b"));
    EXPECT_FALSE(fs::exists(work / ("$(touch " + marker + ")")));
    run([](TConnectionService& job) {
        job.RemoteObjects() = {"x;y"};
        return job.RenameObject("x;z");
    });
    EXPECT_TRUE(fs::exists(work / "x;z"));
    run([](TConnectionService& job) {
        job.RemoteObjects() = {"-rf"};
        // "dest dir" is relative and resolves inside the remote path.
        return job.MoveObjects("dest dir");
    });
    EXPECT_TRUE(fs::exists(work / "dest dir" / "-rf"));
    run([](TConnectionService& job) {
        job.RemoteObjects() = {"a b"};
        return job.CopyObjects("dest dir");
    });
    EXPECT_TRUE(fs::exists(work / "dest dir" / "a b"));
    run([](TConnectionService& job) {
        job.RemoteObjects() = {"a b"};
        // Mode "600" leaves read and write for the owner only.
        return job.PlinkChangeProperties({"600", "", "", false, false});
    });
    EXPECT_EQ(fs::status(work / "a b").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // The name given here is not used. The folder is named with what TypedName answers.
    run([](TConnectionService& job) { return job.CreateDirectory("ignored"); });
    EXPECT_TRUE(fs::is_directory(work / ("new $(touch " + marker + ")")));
    run(
        [](TConnectionService& job) {
            job.RemoteObjects() = {"keep"};
            // An unknown owner makes the change fail, so this run expects an error.
            return job.PlinkChangeProperties({"", "no-such-user-here", "", false, false});
        },
        false);

    // Exactly the named objects changed; nothing else ran.
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(work))
        left.insert(entry.path().filename().string());
    // "a'b" and the marker file were deleted, "x;y" was renamed and "-rf" was moved away. "a b"
    // stays because it was only copied.
    EXPECT_EQ(left, (std::set<std::string>{"dest dir", "x;z", "a b", "keep", "b", "y",
                                           "new $(touch " + marker + ")"}));
    // The marker must not be in the server's home folder, where a remote command starts.
    EXPECT_FALSE(fs::exists(fs::path((*peer.server)["HOME_PATH"]) / marker))
        << "no command ran in the home folder";
}

TEST_P(RealPlink, ABusyRunnerRefusesAndLeavesTheRunningCommandAlone) {
    if (skipWhenUnavailable())
        GTEST_SKIP() << GetParam() << " cannot run here: " << peer.server->error();
    auto runner = keyRunner();
    QString firstEnd = "(not ended)";
    QObject::connect(runner.get(), &TPLinkConnection::OnEnd, [&](const QString& error) { firstEnd = error; });
    const fs::path slow = peer.root / "slow";
    // The command holds the runner for about a second before it touches the file.
    ASSERT_TRUE(runner->run({"sleep 1; touch " + core::shellQuote(slow.string()), {}}));
    auto job = service();
    job->setPlinkRunner(runner.get());
    job->Settings().remotePath = peer.root.string();
    job->RemoteObjects() = {"anything"};
    // While the runner is busy, the delete is refused at once with one error.
    EXPECT_FALSE(job->DeleteObjects());
    ASSERT_EQ(log.errors.size(), 1u);
    EXPECT_EQ(log.errors[0], "Connection is busy, please wait or abort");
    EXPECT_TRUE(waitUntil([&] { return !runner->busy(); }, 20000));
    // An empty end text means the first command ended without an error. The file it touched shows
    // it ran to its end.
    EXPECT_EQ(firstEnd, "") << "the running command went on to its end";
    EXPECT_TRUE(fs::exists(slow));
}

// The remote search: each hit a line of its own, the pattern taken as text.
TEST_P(RealPlink, TheSearchFindsTheTextAndRunsNothing) {
    if (skipWhenUnavailable())
        GTEST_SKIP() << GetParam() << " cannot run here: " << peer.server->error();
    const fs::path work = peer.root / "search";
    fs::create_directories(work / "sub dir");
    const std::string needle = "needle $(touch PWNED-SEARCH)";
    std::ofstream(work / "sub dir" / "hit.txt") << "first line\n" << needle << "\n";
    std::ofstream(work / "miss.txt") << "needle alone\n";
    auto runner = keyRunner();
    std::vector<std::string> lines;
    QString ended = "(not ended)";
    QObject::connect(runner.get(), &TPLinkConnection::OnLine,
                     [&](const QString& line) { lines.push_back(line.toStdString()); });
    QObject::connect(runner.get(), &TPLinkConnection::OnEnd, [&](const QString& error) { ended = error; });
    ASSERT_TRUE(runner->run(grepCommand(needle, work.string(), 8)));
    ASSERT_TRUE(waitUntil([&] { return !runner->busy(); }, 20000));
    EXPECT_EQ(ended, "");
    // plink's own notes (a new host key) come on the same channel; the hits are the lines naming a file.
    std::vector<std::string> hits;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(hits),
                 [&](const std::string& line) { return line.starts_with(work.string()); });
    EXPECT_EQ(hits, std::vector<std::string>{(work / "sub dir" / "hit.txt").string() + ":2:" + needle});
    EXPECT_FALSE(fs::exists(fs::path((*peer.server)["HOME_PATH"]) / "PWNED-SEARCH"));
}

TEST_P(RealPlink, AnAbortedCommandEnds) {
    if (skipWhenUnavailable())
        GTEST_SKIP() << GetParam() << " cannot run here: " << peer.server->error();
    auto runner = keyRunner();
    runner->setAbortGrace(std::chrono::milliseconds(500));
    QString ended = "(not ended)";
    QObject::connect(runner.get(), &TPLinkConnection::OnEnd, [&](const QString& error) { ended = error; });
    ASSERT_TRUE(runner->run({"sleep 30", {}}));
    // The pause lets the command start before the abort.
    pause(500);
    runner->abort();
    EXPECT_TRUE(waitUntil([&] { return !runner->busy(); }, 5000));
    EXPECT_EQ(ended, "Operation aborted");
}

// The folder dialogs' lister: one session, every command ending on its own marker.
TEST_P(RealPlink, TheListerListsAndChangesExactlyTheNamedObjects) {
    if (skipWhenUnavailable())
        GTEST_SKIP() << GetParam() << " cannot run here: " << peer.server->error();
    const fs::path work = peer.root / "dialog";
    fs::create_directories(work / "-rf");
    // Names with a quote, a semicolon, a line break, a blank, double quotes and UTF-8. The folder
    // "-rf" reads like an option.
    const std::set<std::string> names = {"a'b",   "x;y",     "line\nbreak", "z znknowncommand",
                                         "\"q\"", "\xc3\xbc"};
    for (const std::string& name : names)
        std::ofstream(work / name) << name;
    auto runner = keyRunner();
    // The lister uses the same plink link and settings as the runner.
    TDirectoryLister lister(bin / "plink");
    lister.Settings = runner->Settings;
    std::vector<QString> ready;
    QObject::connect(&lister, &TDirectoryLister::OnListingReady,
                     [&](const QString& error) { ready.push_back(error); });
    const auto listed = [&] {
        std::set<std::string> result;
        for (const TFileObject& entry : lister.files().entries())
            result.insert(entry.name);
        return result;
    };
    // Waits for a new OnListingReady, or until the lister stops waiting. Returns the latest error
    // text, or "(no listing)" if none came.
    const auto await = [&](bool started) {
        EXPECT_TRUE(started);
        const std::size_t before = ready.size();
        EXPECT_TRUE(waitUntil([&] { return ready.size() > before || !lister.waiting(); }, 30000));
        return ready.empty() ? QString("(no listing)") : ready.back();
    };
    ASSERT_TRUE(lister.open());
    EXPECT_EQ(await(lister.list(work.string())), "");
    std::set<std::string> expected = names;
    // The listing also holds ".", ".." and the folder "-rf".
    expected.insert({".", "..", "-rf"});
    EXPECT_EQ(listed(), expected);

    EXPECT_EQ(await(lister.rename("a'b", "c'd", work.string())), "");
    EXPECT_TRUE(fs::exists(work / "c'd"));
    EXPECT_EQ(await(lister.removeFile("x;y", work.string())), "");
    EXPECT_EQ(await(lister.removeFolder("-rf", work.string())), "");
    // Mode 750 means rwx for the owner, r-x for the group and nothing for others.
    EXPECT_EQ(await(lister.makeFolder("new $(touch PWNED)", work.string(), "750")), "");
    EXPECT_EQ(fs::status(work / "new $(touch PWNED)").permissions() & fs::perms::all,
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    EXPECT_EQ(await(lister.changeProperties("\"q\"", work.string(), {"600", "", "", false, false})), "");
    EXPECT_NE(
        await(lister.changeProperties("c'd", work.string(), {"", "no-such-user-here", "", false, false})), "")
        << "a failed change is told";
    // After the rename, the two removals and the new folder, this is what the last listing must
    // show.
    expected = {
        ".", "..", "c'd", "line\nbreak", "z znknowncommand", "\"q\"", "\xc3\xbc", "new $(touch PWNED)"};
    EXPECT_EQ(listed(), expected) << "every command lists the folder again";
    std::set<std::string> onDisk;
    for (const auto& entry : fs::directory_iterator(work))
        onDisk.insert(entry.path().filename().string());
    // The disk has no "." or ".." entries.
    expected.erase(".");
    expected.erase("..");
    EXPECT_EQ(onDisk, expected);
    EXPECT_FALSE(fs::exists(fs::path(peer.server->operator[]("HOME_PATH")) / "PWNED"));
    lister.close();
}

TEST_P(RealPlink, AListerWhoseServerNeverAnswersGivesUp) {
    // A stand-in for plink that takes every command and never answers.
    const fs::path silent = bin / "plink";
    // The script swallows everything it is sent and never writes a reply.
    std::ofstream(silent) << "#!/bin/sh\nexec cat >/dev/null\n";
    fs::permissions(silent, fs::perms::owner_all);
    TDirectoryLister lister(silent);
    // After 500 ms without an answer, the lister gives up.
    lister.setTimeout(std::chrono::milliseconds(500));
    QString error = "(none)";
    QObject::connect(&lister, &TDirectoryLister::OnListingReady, [&](const QString& text) { error = text; });
    ASSERT_TRUE(lister.open());
    ASSERT_TRUE(lister.list("/"));
    EXPECT_TRUE(waitUntil([&] { return error != "(none)"; }, 5000));
    EXPECT_EQ(error, "The server did not answer in time; the session was closed");
    // Giving up also closes the session.
    EXPECT_FALSE(lister.isActive());
}

TEST_P(RealPlink, ClosingASessionNeverWaitsForItsPlink) {
    // A stand-in for plink that ignores the end of its input and TERM: only KILL ends it.
    const fs::path stubborn = bin / "plink";
    const fs::path pidFile = bin / "plink.pid";
    // The script writes its pid, ignores TERM and loops forever.
    std::ofstream(stubborn) << "#!/bin/sh\ntrap '' TERM\necho $$ > " << shellQuoted(pidFile.string())
                            << "\nwhile :; do sleep 0.1; done\n";
    fs::permissions(stubborn, fs::perms::owner_all);
    TPLinkTunnel tunnel(stubborn);
    ASSERT_TRUE(tunnel.open());
    // The pid is read only once the file holds something.
    ASSERT_TRUE(waitUntil([&] { return fs::exists(pidFile) && fs::file_size(pidFile) > 0; }, 5000));
    const pid_t plink = std::stoi(velmora::testing::readFile(pidFile));
    const auto closing = std::chrono::steady_clock::now();
    tunnel.close();
    // close() must return within 200 ms, although this plink cannot end in that time.
    EXPECT_LT(std::chrono::steady_clock::now() - closing, std::chrono::milliseconds(200));
    EXPECT_FALSE(tunnel.isActive());
    // kill with signal 0 returns 0 while the process still exists.
    EXPECT_EQ(::kill(plink, 0), 0) << "still running right after the close";
    // The wait allows three grace periods plus 3 s.
    EXPECT_TRUE(waitUntil([&] { return ::kill(plink, 0) != 0; }, 3 * TPLinkTunnel::kEndGrace.count() + 3000))
        << "killed in the background";
}

// The deletion script of a removal list, run by our psftp: exactly the listed tree goes, a sibling
// holding the same names stays.
TEST_P(RealPlink, TheDeletionScriptRemovesExactlyTheListedTree) {
    if (skipWhenUnavailable())
        GTEST_SKIP() << GetParam() << " cannot run here: " << peer.server->error();
    auto runner = keyRunner(); // the first login keeps the server's key for psftp
    // One command runs to its end before psftp logs in.
    ASSERT_TRUE(runner->run({"true", {}}));
    ASSERT_TRUE(waitUntil([&] { return !runner->busy(); }, 20000));
    const fs::path tree = peer.root / "gone";
    const fs::path sibling = peer.root / "stays";
    // Names with double quotes, a leading blank and a blank, at three depths.
    const std::vector<std::string> files = {"\"x\"", " lead", "a b", "sub dir/inner", "sub dir/deeper/leaf",
                                            "plain"};
    for (const fs::path& root : {tree, sibling}) {
        fs::create_directories(root / "sub dir" / "deeper");
        fs::create_directories(root / "empty dir");
        for (const std::string& name : files)
            std::ofstream(root / name) << name;
    }
    std::vector<std::string> directories, listed;
    // Directories and files are gathered separately. The tree's own root is added to the
    // directories last.
    for (const auto& entry : fs::recursive_directory_iterator(tree))
        (entry.is_directory() ? directories : listed).push_back(entry.path().string());
    directories.push_back(tree.string());
    const DeletionScript script = buildDeletionScript(directories, listed);
    // fileCount counts only the six files, not the folders.
    EXPECT_EQ(script.fileCount, static_cast<int>(files.size()));
    const fs::path scriptFile = bin / "exec.bat";
    {
        // Binary mode keeps each line ending exactly as "\r\n".
        std::ofstream out(scriptFile, std::ios::binary);
        for (const std::string& line : script.lines)
            out << line << "\r\n";
    }
    BatchRequest batch;
    batch.clientId = 5;
    batch.settings = peer.settings;
    batch.script = scriptFile;
    const ClientCommand command = buildBatchCommand(batch);
    ASSERT_EQ(command.error, "");
    platform::ProcessStart start;
    // psftp is started by its path, followed by the arguments buildBatchCommand made. It runs in
    // bin, where the script is, with null input.
    start.arguments = {(bin / "psftp").string()};
    start.arguments.insert(start.arguments.end(), command.arguments.begin(), command.arguments.end());
    start.workingFolder = bin;
    start.input = platform::ChildStream::Null;
    auto started = platform::startProcess(start);
    ASSERT_TRUE(started.child) << started.error;
    // The client must exit with status 0 within 60 s.
    EXPECT_EQ(started.child->waitFor(std::chrono::seconds(60)), 0);
    EXPECT_FALSE(fs::exists(tree)) << "the listed tree is gone";
    for (const std::string& name : files)
        EXPECT_TRUE(fs::exists(sibling / name)) << name;
    EXPECT_TRUE(fs::exists(sibling / "empty dir"));
}

// A 1 GiB download aborted by the service, and one aborted in the progress window: the client is
// gone, and the file that was there before is as it was.
TEST_P(RealClients, AnAbortedDownloadEndsTheClientAndKeepsTheOldFile) {
    if (skipWhenUnavailable())
        GTEST_SKIP() << GetParam() << " cannot run here: " << peer.server->error();
    { std::ofstream big(peer.root / "big.bin"); }
    fs::resize_file(peer.root / "big.bin", 1LL << 30);
    if (!peer.owner.empty())
        runShell("chown " + peer.owner + " " + shellQuoted((peer.root / "big.bin").string()));
    // The same abort runs twice: once from the service and once from the progress window's button.
    for (const bool fromWindow : {false, true}) {
        SCOPED_TRACE(fromWindow ? "abort in the progress window" : "abort by the service");
        const fs::path target = folder / (fromWindow ? "window" : "service");
        fs::create_directories(target);
        // An older file with the same name sits in the target. The abort must leave it as it was.
        std::ofstream(target / "big.bin") << "the old contents";
        log = EventLog{};
        auto job = service();
        job->Settings().remotePath = peer.rootPath;
        job->Settings().localPath = target.string();
        job->RemoteObjects() = {"big.bin"};
        std::int64_t done = 0;
        QObject::connect(job.get(), &TConnectionService::OnDoneRecieved,
                         [&](qint64 value, qint64) { done = value; });
        std::unique_ptr<progress::ProgressWindow> window;
        if (fromWindow) {
            // The window sends its messages to the job's handle through the loop, with 5 s each,
            // and reports whether each was delivered.
            window = std::make_unique<progress::ProgressWindow>(
                progress::Arguments{"Download", job->handle(), job->clientId(), progress::StartMode::Normal},
                job->handle(), [&](const platform::WindowMessage& message) {
                    return loop.loop().send(job->handle(), message, std::chrono::seconds(5)).delivered;
                });
        }
        ASSERT_TRUE(job->Download());
        // At least one byte is done, so the client is running when the abort comes.
        ASSERT_TRUE(waitUntil([&] { return done > 0 || job->jobEnded(); }, 30000));
        ASSERT_FALSE(job->jobEnded()) << "the download ended before it could be aborted";
        const auto pid = static_cast<pid_t>(job->ProcessID());
        ASSERT_NE(pid, 0);
        if (window) {
            // The window is first told the client's process ID, then its Abort button is pressed.
            window->handleMessage({protocol::WM_CLIENT_HANDLE, 0, pid, 0, {}});
            window->findChild<QPushButton*>("btnAbort")->click();
        } else {
            job->AbortClient();
        }
        ASSERT_TRUE(waitUntil([&] { return job->jobEnded() && !job->clientRunning(); }, 5000));
        EXPECT_FALSE(platform::findProcess(pid).has_value()) << "the client is gone";
        EXPECT_EQ(log.ends, 1);
        // The log shows one end and one abort by the user.
        EXPECT_EQ(log.userAborted, 1);
        std::ifstream old(target / "big.bin");
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old), {}), "the old contents");
        // After the abort only the old file may remain in the target.
        EXPECT_TRUE(waitUntil([&] { return std::distance(fs::directory_iterator(target), {}) == 1; }, 5000))
            << "the client's temporary file is gone with it";
    }
}

// RealClients runs against all three servers.
INSTANTIATE_TEST_SUITE_P(Servers, RealClients, ::testing::Values("vsftpd", "apache", "sshd"));
// The server-changing jobs run on FTP and WebDAV only.
INSTANTIATE_TEST_SUITE_P(Servers, RealClientJobs, ::testing::Values("vsftpd", "apache"));
// The plink tests need sshd.
INSTANTIATE_TEST_SUITE_P(Servers, RealPlink, ::testing::Values("sshd"));

} // namespace
} // namespace velmora::explorer::testing

int main(int argc, char** argv) {
    // The harness is given QApplication, since the progress window is a widget.
    return velmora::explorer::testing::runServiceTests<QApplication>(argc, argv);
}
