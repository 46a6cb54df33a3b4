// A 100,000-entry FTP folder listed by trenko into a job service's ListedFiles, end to end, beside
// lftp (cls -l) and curl (raw LIST) on the same vsftpd, alternating rounds in one run.
//   velmora-bench-service-listing [ENTRIES] [ROUNDS]

#include "../tests/explorer_service/test_server.hpp"
#include "explorer/service/connection_service.hpp"
#include "protocol/catalogue.hpp"
#include "protocol/sender.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

using namespace velmora;
using namespace velmora::explorer;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Sorts a copy and takes index size/2, the upper middle value for an even count.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Current resident memory (not the peak) from the VmRSS line of /proc/self/status, in kB; stol
// skips the blanks after the colon and stops at " kB". Returns 0 if no such line is found.
long residentKilobytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:"))
            return std::stol(line.substr(6));
    return 0;
}

double seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// `count` listing lines sent by a child process, as trenko sends them, to `target`.
double sendLines(platform::WindowHandle target, int count) {
    const auto start = Clock::now();
    const pid_t child = ::fork();
    // The child has its own message loop and sender and sends every line as a WM_STD_OUT_CHAR
    // string with client id 1, then leaves with _exit.
    if (child == 0) {
        platform::MessageLoop own;
        protocol::SenderOptions options;
        options.window = target;
        options.clientId = 1;
        protocol::Sender sender(own, options);
        for (int index = 0; index < count; ++index)
            sender.sendString(protocol::WM_STD_OUT_CHAR,
                              "-rw-r--r--    1 0        0               0 Dec 13 16:05 entry-" +
                                  std::to_string(index) + ".dat");
        ::_exit(0);
    }
    int status = 0;
    // Instead of blocking in waitpid, the parent keeps processing Qt events in waits of at most 50
    // ms while it polls the child with WNOHANG, so the endpoints in this process are served while
    // the child sends.
    while (::waitpid(child, &status, WNOHANG) == 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return seconds(start);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    // atoi gives 0 for a non-numeric argument.
    const int entries = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    // mkdtemp fills in the XXXXXX inside the string's own buffer, so pattern then names the
    // created folder.
    std::string pattern = (fs::temp_directory_path() / "velmora-bench-listing-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        return 1;
    const fs::path folder = pattern;
    // Adds read, write and search for every user to the folder, which mkdtemp creates for its
    // owner only.
    fs::permissions(folder, fs::perms::all, fs::perm_options::add);
    const fs::path bin = folder / "bin";
    fs::create_directories(bin);
    // setClientsDir(bin) points each job service at this folder, where trenko is a link to the
    // TRENKO path.
    fs::create_symlink(TRENKO, bin / "trenko");
    {
        // The messages alone: into an endpoint that does nothing, and into a job service.
        ServiceLoop loop;
        // The idle endpoint answers 0 to everything, which gives the cost of the messages alone;
        // the FTP job service then takes the same lines, and its ListedFiles count shows how many
        // it kept as entries.
        const auto idle = loop.loop().openEndpoint(
            [](platform::WindowHandle, const platform::WindowMessage&) { return std::int64_t{0}; });
        const double plain = sendLines(idle.handle, entries);
        TConnectionService job(loop);
        job.setClientsDir(bin);
        job.SetActiveService("FTP");
        const double intoService = sendLines(job.handle(), entries);
        std::printf("%d messages: %.2f s into an idle endpoint, %.2f s into a job service "
                    "(%zu entries listed)\n",
                    entries, plain, intoService, job.ListedFiles().Count());
    }
    {
        // The server's status is checked before anything else; a status of 77 is returned
        // unchanged and any other failure as 1.
        explorer::testing::Server server("ftp-server.sh", {"vsftpd", (folder / "ftp").string()},
                                         folder / "ftp");
        if (server.status() != 0) {
            std::fprintf(stderr, "vsftpd did not start: %s\n", server.error().c_str());
            return server.status() == 77 ? 77 : 1;
        }
        // Closing the result of open at once creates empty files, so the listing size depends only
        // on the entry count.
        const fs::path big = fs::path(server["ROOT"]) / "many";
        fs::create_directories(big);
        for (int index = 0; index < entries; ++index) {
            const std::string name = (big / ("entry-" + std::to_string(index) + ".dat")).string();
            ::close(::open(name.c_str(), O_CREAT | O_WRONLY, 0644));
        }
        // The entries are given to the server's owner uid and gid.
        explorer::testing::runShell("chown -R " + server["OWNER_UID"] + ":" + server["OWNER_GID"] + " " +
                                    explorer::testing::shellQuoted(big.string()));
        // Joins the home path and "many" with exactly one slash between them.
        const std::string remote =
            server["HOME_PATH"] + (server["HOME_PATH"].ends_with('/') ? "" : "/") + "many";
        const fs::path netrc = folder / "netrc";
        {
            // A netrc file with the login for curl, made readable and writable by its owner only.
            std::ofstream(netrc) << "machine 127.0.0.1 login " << server["USER"] << " password "
                                 << server["PASSWORD"] << "\n";
            fs::permissions(netrc, fs::perms::owner_read | fs::perms::owner_write);
        }
        ::setenv("LFTP_PASSWORD", server["PASSWORD"].c_str(), 1);
        const std::string lftp = "lftp -c " +
                                 explorer::testing::shellQuoted(
                                     "set ftp:passive-mode on; open --env-password -u " + server["USER"] +
                                     " -p " + server["PORT"] + " 127.0.0.1; cls -l " + remote) +
                                 " > /dev/null";
        // The trailing slash makes curl list the folder rather than fetch a file; both commands
        // throw their output away.
        const std::string curl = "curl -s --netrc-file " + explorer::testing::shellQuoted(netrc.string()) +
                                 " ftp://127.0.0.1:" + server["PORT"] + remote + "/ > /dev/null";

        ServiceLoop loop;
        std::vector<double> ours, lftpTimes, curlTimes;
        long memory = 0;
        std::size_t listed = 0;
        // Each round lists with a new job service and then runs lftp and curl once each, all
        // against the same server.
        for (int round = 0; round < rounds; ++round) {
            {
                // Memory is measured before the job is built and again while it still exists, and
                // the largest difference over all rounds is kept.
                const long before = residentKilobytes();
                TConnectionService job(loop);
                job.setClientsDir(bin);
                job.SetActiveService("FTP");
                job.Settings().host = "127.0.0.1";
                job.Settings().port = std::stoi(server["PORT"]);
                job.Settings().username = server["USER"];
                job.Settings().password = server["PASSWORD"];
                job.Settings().remotePath = remote;
                job.Settings().verboseLevel = vlCommon;
                const auto start = Clock::now();
                // If the listing cannot start, the program exits with 1 and the temporary folder
                // stays.
                if (!job.Listing())
                    return 1;
                // Events are processed until the job reports its end; the time covers the whole
                // listing, end to end.
                while (!job.jobEnded())
                    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
                ours.push_back(seconds(start));
                listed = job.ListedFiles().Count();
                memory = std::max(memory, residentKilobytes() - before);
            }
            // Each tool is timed around runShell, so the time includes starting the shell.
            auto start = Clock::now();
            explorer::testing::runShell(lftp);
            lftpTimes.push_back(seconds(start));
            start = Clock::now();
            explorer::testing::runShell(curl);
            curlTimes.push_back(seconds(start));
            std::printf("round %d: service %.2f s (%zu entries), lftp %.2f s, curl %.2f s\n", round + 1,
                        ours.back(), listed, lftpTimes.back(), curlTimes.back());
        }
        std::printf(
            "%d entries, medians of %d rounds: service %.2f s, lftp cls -l %.2f s, curl LIST %.2f s\n",
            entries, rounds, median(ours), median(lftpTimes), median(curlTimes));
        std::printf("ratio service/lftp %.2f, service/curl %.2f; memory of the listing %.1f MB\n",
                    median(ours) / median(lftpTimes), median(ours) / median(curlTimes), memory / 1024.0);
    }
    // Removes the temporary folder, with the netrc file, the trenko link and the created entries
    // in it.
    fs::remove_all(folder);
    return 0;
}
