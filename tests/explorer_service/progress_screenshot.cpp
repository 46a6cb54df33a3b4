// Takes a screenshot of the progress window while a job service downloads a large file from
// vsftpd. Run it under an X server (tests/progress/screenshot.sh starts one):
//   explorer_service_progress_screenshot OUTPUT.png

#include "explorer/service/connection_service.hpp"
#include "test_server.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <cstdio>
#include <unistd.h>

using namespace velmora;
using namespace velmora::explorer;
namespace fs = std::filesystem;

namespace {

// Checks the condition, then lets Qt handle events for up to 20 ms at a time, so the service's
// signals get delivered. The last check is returned, so a condition met just at the deadline still
// counts.
bool waitUntil(const std::function<bool()>& done, int milliseconds) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Returns 1 so that main can write return fail(...).
int fail(const std::string& text) {
    std::fprintf(stderr, "progress screenshot: %s\n", text.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (argc != 2)
        return fail("usage: explorer_service_progress_screenshot OUTPUT.png");
    const fs::path output = fs::absolute(argv[1]);
    // mkdtemp replaces the XXXXXX in place, so it needs the string's writable buffer. The folder's
    // name is read back from pattern afterwards.
    std::string pattern = (fs::temp_directory_path() / "velmora-screenshot-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        return fail("cannot make a temporary folder");
    const fs::path folder = pattern;
    // mkdtemp creates the folder readable by its owner only. Adding every permission bit opens it
    // to all users, including the user the files are chowned to.
    fs::permissions(folder, fs::perms::all, fs::perm_options::add);
    const fs::path bin = folder / "bin";
    fs::create_directories(bin);
    // The links give the service its clients under the names it looks for in bin.
    fs::create_symlink(TRENKO, bin / "trenko");
    fs::create_symlink(PROGRESS, bin / "progress");
    int status = 1;
    {
        explorer::testing::Server server("ftp-server.sh", {"vsftpd", (folder / "ftp").string()},
                                         folder / "ftp");
        if (server.status() != 0)
            return fail("vsftpd did not start: " + server.error());
        const fs::path big = fs::path(server["ROOT"]) / "ubuntu-24.04-desktop-amd64.iso";
        { std::ofstream(big) << ""; }
        // 6LL << 30 is 6 GiB. The file is only extended, not written, and it is large enough that
        // the download is still running when the screenshot is taken.
        fs::resize_file(big, 6LL << 30);
        // The file is given to the server's own user so that the server can read it.
        explorer::testing::runShell("chown " + server["OWNER_UID"] + ":" + server["OWNER_GID"] + " " +
                                    explorer::testing::shellQuoted(big.string()));
        fs::create_directories(folder / "down");

        ServiceLoop loop;
        TConnectionService job(loop);
        job.setClientsDir(bin);
        job.SetActiveService("FTP");
        job.ProgressMode = 1; // with the details
        job.Settings().host = "127.0.0.1";
        job.Settings().port = std::stoi(server["PORT"]);
        job.Settings().username = server["USER"];
        job.Settings().password = server["PASSWORD"];
        job.Settings().remotePath = server["HOME_PATH"];
        job.Settings().localPath = (folder / "down").string();
        job.RemoteObjects() = {big.filename().string()};
        std::int64_t done = 0;
        // The first value of the signal is kept as the byte count done so far.
        QObject::connect(&job, &TConnectionService::OnDoneRecieved,
                         [&](qint64 value, qint64) { done = value; });
        if (!job.Download())
            return fail("the download did not start");
        // The screenshot waits for more than 1 GiB done. A download that ended, or one that timed
        // out, fails the run, because the window must still show progress.
        if (!waitUntil([&] { return done > (1LL << 30) || job.jobEnded(); }, 60000) || job.jobEnded())
            return fail("the download ended before the screenshot");
        // import -window root captures the whole X screen into the output file.
        const int taken =
            QProcess::execute("import", {"-window", "root", QString::fromStdString(output.string())});
        // After the abort the job must end and its client stop. Then every child the loop keeps
        // must be gone before the server and the folder are removed.
        job.AbortClient();
        waitUntil([&] { return job.jobEnded() && !job.clientRunning(); }, 10000);
        waitUntil([&] { return loop.keptChildren() == 0; }, 10000); // the window closes itself
        // The exit status is 0 only when import itself returned 0.
        status = taken == 0 ? 0 : fail("import failed");
    }
    fs::remove_all(folder);
    return status;
}
