// Servers that misbehave in ways only the scripted fake server plays: answers that trickle in, and answers
// too large to keep in memory.

#include "pluvik_harness.hpp"
#include "stores/registry_keys.hpp"

#include <chrono>
#include <signal.h>
#include <sys/resource.h>
#include <thread>

namespace velmora::pluvik::testing {
namespace {

namespace fs = std::filesystem;
using velmora::testing::readFile;
using velmora::testing::writeFile;

// fake_http.py on a scenario, in the background; its transcript once it has ended.
class ScriptedHttpServer {
public:
    // Removes the files of any earlier server in the same folder, so a stale port, pid or exit
    // status is never read as this server's, then writes the scenario and launches the script in
    // the background.
    ScriptedHttpServer(const fs::path& folder, const std::string& scenario) : folder_(folder) {
        fs::create_directories(folder_);
        for (const char* file : {"port.txt", "pid.txt", "status.txt", "transcript.txt"})
            fs::remove(folder_ / file);
        writeFile(folder_ / "scenario.scn", scenario);
        const fs::path script = fs::path(__FILE__).parent_path().parent_path() / "servers" / "fake_http.py";
        // The inner bash command sends the script's output to port.txt, records the script's pid
        // in pid.txt, then waits for it and writes its exit code to status.txt; so status.txt
        // exists only once the server has ended.
        const std::string inner = "/usr/bin/python3 " + shellQuoted(script.string()) + " " +
                                  shellQuoted((folder_ / "scenario.scn").string()) + " --transcript " +
                                  shellQuoted((folder_ / "transcript.txt").string()) + " --timeout 60 > " +
                                  shellQuoted((folder_ / "port.txt").string()) + " 2>&1 & echo $! > " +
                                  shellQuoted((folder_ / "pid.txt").string()) + "; wait $!; echo $? > " +
                                  shellQuoted((folder_ / "status.txt").string());
        // The trailing ampersand makes runShell return at once, leaving the server running while
        // the constructor polls for its port.
        runShell("bash -c " + shellQuoted(inner) + " >/dev/null 2>&1 &");
        // Polls for at most 200 × 25 ms = 5 s, and parses the port only once a newline has
        // arrived, so a half-written line is not read as a number; if nothing arrives, port_ stays
        // 0, which the tests' ASSERT_GT catches.
        for (int i = 0; i < 200 && port_ == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
            const std::string text = readFile(folder_ / "port.txt");
            if (text.find('\n') != std::string::npos)
                port_ = std::atoi(text.c_str());
        }
        // The pid is read only after the polling loop; an empty pid.txt gives 0, and the
        // destructor then sends no signal.
        pid_ = std::atoi(readFile(folder_ / "pid.txt").c_str());
    }
    // A server whose status.txt already exists has ended and is left alone; any other is sent
    // SIGTERM so it does not outlive the test.
    ~ScriptedHttpServer() {
        if (pid_ > 0 && !fs::exists(folder_ / "status.txt"))
            ::kill(pid_, SIGTERM);
    }
    int port() const { return port_; }
    // Waits for the server to end; its transcript.
    std::string transcript() const {
        // Waits at most 400 × 25 ms = 10 s for the exit status, then returns whatever transcript
        // has been written, even if the server has not ended.
        for (int i = 0; i < 400 && !fs::exists(folder_ / "status.txt"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        return readFile(folder_ / "transcript.txt");
    }

private:
    fs::path folder_;
    int port_ = 0;
    int pid_ = 0;
};

// The largest peak resident size, in KiB, of the processes this test has waited for (the runs of pluvik).
long largestChildPeakKiB() {
    // With RUSAGE_CHILDREN, ru_maxrss is the largest peak of any child waited for so far, so an
    // earlier, larger child in the same process also counts.
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_maxrss;
}

// A 207 body with two entries: the /dav/ collection itself and one plain file whose
// getcontentlength is size.
std::string Multistatus(const std::string& fileName, std::int64_t size) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:multistatus xmlns:D=\"DAV:\">\n"
           "<D:response><D:href>/dav/</D:href><D:propstat><D:prop><D:resourcetype><D:collection/>"
           "</D:resourcetype></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>\n"
           "<D:response><D:href>/dav/" +
           fileName + "</D:href><D:propstat><D:prop><D:resourcetype/><D:getcontentlength>" +
           std::to_string(size) +
           "</D:getcontentlength></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>\n"
           "</D:multistatus>\n";
}

// A PROPFIND of /dav/ answered with the listing of one file.
std::string ListingBlock(const std::string& fileName, std::int64_t size) {
    // The scenario text is line-based, and the multistatus body runs as a heredoc from body <<END
    // up to the END line.
    return "request\nexpect-method PROPFIND\nexpect-path /dav/\nstatus HTTP/1.1 207 Multi-Status\n"
           "header Content-Type: application/xml; charset=\"utf-8\"\nbody <<END\n" +
           Multistatus(fileName, size) + "END\n";
}

class Hostile : public ::testing::Test {
protected:
    void SetUp() override {
        local_ = harness_.scratch() / "local";
        fs::create_directories(local_);
        writeFile(harness_.bin() / "file.lst", "file.bin\n");
    }
    // ASSERT_TRUE inside a helper that returns void leaves only the helper on failure; the calling
    // test goes on running.
    void setting(const char* name, std::int64_t value) {
        auto registry = harness_.registry();
        ASSERT_TRUE(registry.writeInteger(stores::kTcpIpKey, name, value).ok());
    }
    // The connection options are appended after the test's own arguments; the vector is taken by
    // value, so the caller's list is not changed.
    PluvikRun run(const ScriptedHttpServer& server, std::vector<std::string> arguments) {
        for (const std::string& argument :
             std::vector<std::string>{"-host", "127.0.0.1", "-P", std::to_string(server.port()), "-rdir",
                                      "/dav/", "-batch", "-l", "tester", "-pw", "secret"})
            arguments.push_back(argument);
        return harness_.run(arguments);
    }
    // True when any WM_STD_ERR_CHAR message contains part as a substring.
    bool hasError(const PluvikRun& run, const std::string& part) const {
        const auto errors = run.withName("WM_STD_ERR_CHAR");
        return std::any_of(errors.begin(), errors.end(),
                           [&](const std::string& error) { return error.find(part) != std::string::npos; });
    }

    PluvikHarness harness_;
    fs::path local_;
};

// An answer that comes two bytes a second is never silent, but it is below the low-speed limit set for the
// test (1024 bytes/s over 2 s): the request fails, a listing as well as a download, which leaves no file.
TEST_F(Hostile, AnswersBelowTheLowSpeedLimitFail) {
    setting("LowSpeedLimit", 1024);
    setting("LowSpeedTime", 2);
    // Content-Length matches the 1000-byte body, so the only thing wrong with the answer is its
    // speed.
    const std::string trickled =
        "header Content-Length: 1000\nbody-text " + std::string(1000, 'x') + "\ntrickle 0.5\n";
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        std::string scenario;
        const char* endMessage;
    } cases[] = {
        {"listing",
         {"-ls"},
         "request\nexpect-method PROPFIND\nstatus HTTP/1.1 207 Multi-Status\n" + trickled,
         "WM_LS_RET_ERR_CNT"},
        {"download",
         {"-dnl", "-ldir", local_.string()},
         ListingBlock("file.bin", 1000) + "request\nexpect-method GET\nexpect-path /dav/file.bin\n" +
             trickled,
         "WM_RET_ERR_CNT"},
    };
    // Both cases use the same fake folder; the constructor's clean-up keeps the first case's
    // status.txt from making the second server look finished.
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        ScriptedHttpServer server(harness_.scratch() / "fake", test.scenario);
        ASSERT_GT(server.port(), 0);
        const auto started = std::chrono::steady_clock::now();
        const PluvikRun run = this->run(server, test.arguments);
        // At two bytes a second the 1000-byte body would take about 500 s, so ending within 8 s
        // shows the 2 s low-speed window stopped the request.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8)) << run.dump();
        EXPECT_EQ(run.status, 1) << run.dump();
        EXPECT_TRUE(hasError(run, "Operation too slow")) << run.dump();
        EXPECT_TRUE(run.has(std::string(test.endMessage) + " 0")) << run.dump();
        EXPECT_EQ(run.messages.back(), "WM_SSH_CLIENT_ACTIVATED 0") << run.dump();
        const std::string transcript = server.transcript();
        // The transcript must show that pluvik closed the connection while the body was still
        // trickling, with no request that failed the scenario's expectations.
        EXPECT_NE(transcript.find("client-closed during trickle"), std::string::npos) << transcript;
        EXPECT_EQ(transcript.find("mismatch"), std::string::npos) << transcript;
        // For the listing case local_ stays empty anyway; for the download it proves no partial
        // file was left behind.
        EXPECT_TRUE(fs::is_empty(local_));
    }
}

// Answers kept in memory stop at the limit set for the test (1 MiB): a listing that would go on for 128 MiB
// ends with an error at once and pluvik's memory stays small. A download goes to a file and is not limited.
TEST_F(Hostile, AnswersKeptInMemoryAreLimitedButDownloadsAreNot) {
    setting("MaxAnswerSize", 1024 * 1024);
    // The newline is written as backslash-n so the element stays on the single stream line of the
    // line-based scenario.
    const std::string element = "<D:response><D:href>/dav/x</D:href></D:response>\\n";
    ScriptedHttpServer huge(harness_.scratch() / "huge",
                            "request\nexpect-method PROPFIND\nstatus HTTP/1.1 207 Multi-Status\n"
                            "stream 134217728 " +
                                element + "\n");
    ASSERT_GT(huge.port(), 0);
    const auto started = std::chrono::steady_clock::now();
    const PluvikRun listing = run(huge, {"-ls"});
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << listing.dump();
    EXPECT_EQ(listing.status, 1) << listing.dump();
    EXPECT_TRUE(hasError(listing, "larger than 1048576 bytes")) << listing.dump();
    // A peak below 64 MiB is half of the streamed 128 MiB, so the listing cannot have been held in
    // full.
    EXPECT_LT(largestChildPeakKiB(), 64 * 1024);
    const std::string transcript = huge.transcript();
    EXPECT_NE(transcript.find("client-closed during stream"), std::string::npos) << transcript;
    EXPECT_EQ(transcript.find("mismatch"), std::string::npos) << transcript;

    // 4 MiB + 7 = 4194311 bytes, over four times MaxAnswerSize, so a download held in memory would
    // hit the limit; the odd 7 makes the exact size check below meaningful.
    const std::int64_t size = 4 * 1024 * 1024 + 7;
    ScriptedHttpServer large(harness_.scratch() / "large", ListingBlock("file.bin", size) +
                                                               "request\nexpect-method GET\nexpect-path "
                                                               "/dav/file.bin\nstream " +
                                                               std::to_string(size) + " 0123456789\n");
    ASSERT_GT(large.port(), 0);
    const PluvikRun download = run(large, {"-dnl", "-ldir", local_.string()});
    EXPECT_EQ(download.status, 0) << download.dump();
    ASSERT_TRUE(fs::exists(local_ / "file.bin")) << download.dump();
    // An exact size match shows the whole stream reached the file despite the 1 MiB limit still
    // being set.
    EXPECT_EQ(fs::file_size(local_ / "file.bin"), static_cast<std::uintmax_t>(size));
    EXPECT_EQ(large.transcript().find("mismatch"), std::string::npos);
}

} // namespace
} // namespace velmora::pluvik::testing
