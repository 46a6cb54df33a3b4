// A stand-in for a client program: it reports to the job service's endpoint the way the real
// clients do, but what it does is chosen by FAKE_CLIENT_MODE.
#include "platform/endpoint.hpp"
#include "protocol/catalogue.hpp"
#include "protocol/sender.hpp"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace velmora;
using namespace velmora::protocol;

namespace {

// As a progress window: announce itself, write every message it gets as a line to
// FAKE_PROGRESS_LOG, and end when the job is over (33169 with 0). With FAKE_PROGRESS_HANG set it
// stops answering at the first copied text, as a window that hangs, and ends 10 s later.
int recordAsProgressWindow(const std::vector<std::string>& arguments) {
    // Exactly five arguments are expected. Index 2 is the window to announce to, and index 3 is
    // the value sent with WM_PROGRESS_APPLIES. Any other count exits with 2.
    if (arguments.size() != 5)
        return 2;
    platform::MessageLoop loop;
    const char* logPath = std::getenv("FAKE_PROGRESS_LOG");
    // Without FAKE_PROGRESS_LOG the lines go to /dev/null. Opening for appending lets several runs
    // add to one log.
    std::FILE* log = std::fopen(logPath ? logPath : "/dev/null", "a");
    bool over = false;
    const auto opened =
        loop.openEndpoint([&](platform::WindowHandle, const platform::WindowMessage& message) {
            std::fprintf(log, "%u %lld %lld %s\n", message.id, static_cast<long long>(message.wParam),
                         static_cast<long long>(message.lParam), message.text.c_str());
            // Flushing after each line lets a test read the log while this process still runs, or
            // after it has been killed.
            std::fflush(log);
            if (std::getenv("FAKE_PROGRESS_HANG") && message.id == WM_COPYDATA) {
                std::this_thread::sleep_for(std::chrono::seconds(10));
                // _Exit ends the process at once, without exit handlers and without closing the
                // log, after the long silence.
                std::_Exit(0);
            }
            // Once set, over stays true. The loop below checks it between pumps.
            over = over || (message.id == WM_STD_ERR_CHAR && message.wParam == 0);
            return std::int64_t{0};
        });
    // The announcement carries this endpoint's handle, so the receiver has somewhere to send the
    // job's messages.
    loop.send(std::atoi(arguments[2].c_str()),
              {WM_PROGRESS_APPLIES, opened.handle, std::atoll(arguments[3].c_str()), 0, {}});
    // The 60 s deadline ends the process even if the end message never comes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!over && std::chrono::steady_clock::now() < deadline)
        loop.pumpOnce(std::chrono::milliseconds(100));
    std::fclose(log);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv, argv + argc);
    // The same binary acts as the progress window when it is started under the file name progress.
    if (std::filesystem::path(arguments[0]).filename() == "progress")
        return recordAsProgressWindow(arguments);
    std::int32_t window = 0;
    std::int32_t clientId = 0;
    // The condition i + 1 < size keeps each flag's value in range. A flag in the last position is
    // ignored, and its value stays 0.
    for (std::size_t i = 1; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == "-gui")
            window = std::atoi(arguments[i + 1].c_str());
        else if (arguments[i] == "-id")
            clientId = std::atoi(arguments[i + 1].c_str());
    }
    const char* modeText = std::getenv("FAKE_CLIENT_MODE");
    const std::string mode = modeText ? modeText : "echo";
    platform::MessageLoop loop;
    SenderOptions options;
    options.window = window;
    options.clientId = clientId;
    Sender sender(loop, options);

    // exit-silent ends before anything is sent. silent sends nothing and never ends, so the
    // service hears nothing from this client.
    if (mode == "exit-silent")
        return 3;
    if (mode == "silent") {
        for (;;)
            std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    // Every remaining mode first reports availability and then its process id, in this order.
    sender.sendValue(WM_SFTP_AVAILABLE, 1);
    sender.sendValue(WM_SSH_CLIENT_ACTIVATED, ::getpid());
    // echo reports each argument, the password variable, the working directory and what stdin
    // refers to, so a test can see how the client was started.
    if (mode == "echo") {
        for (std::size_t i = 0; i < arguments.size(); ++i)
            sender.sendString(WM_STD_OUT_CHAR, "arg" + std::to_string(i) + "=" + arguments[i]);
        const char* password = std::getenv("VELMORA_PASSWORD");
        sender.sendString(WM_STD_OUT_CHAR, std::string("password=") + (password ? password : "(none)"));
        sender.sendString(WM_STD_OUT_CHAR, "cwd=" + std::filesystem::current_path().string());
        std::error_code error;
        sender.sendString(WM_STD_OUT_CHAR,
                          "stdin=" + std::filesystem::read_symlink("/proc/self/fd/0", error).string());
    }
    if (mode == "die") {
        sender.sendString(WM_STATS_CHAR, "file.bin");
        sender.sendValue(WM_STATS_DONE, 100);
        // Restoring the default action lets abort end the process by signal, right after a partial
        // transfer report.
        std::signal(SIGABRT, SIG_DFL);
        std::abort();
    }
    if (mode == "ignore-term") {
        // With SIGTERM ignored, only a stronger signal can end this mode.
        std::signal(SIGTERM, SIG_IGN);
        sender.sendString(WM_STATS_CHAR, "file.bin");
        for (;;)
            std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    // hang reports a file and then waits forever, but it keeps the default reaction to SIGTERM.
    if (mode == "hang") {
        sender.sendString(WM_STATS_CHAR, "file.bin");
        for (;;)
            std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    if (mode == "error-exit") {
        sender.sendString(WM_STD_ERR_CHAR, "the server refused the job");
        // error-exit reports one error message, an error count of 1 and the end, then exits with
        // 1.
        sender.sendValue(WM_RET_ERR_CNT, 1);
        sender.sendValue(WM_SSH_CLIENT_ACTIVATED, 0);
        return 1;
    }
    if (mode == "removal-list") {
        // What pscp -remove leaves for the explorer's deletion script: the lists, then the word.
        std::FILE* directories = std::fopen("dirs.txt", "w");
        std::fputs("/home/u/tree\n", directories);
        std::fclose(directories);
        std::FILE* files = std::fopen("files.txt", "w");
        std::fputs("/home/u/tree/a\n", files);
        std::fclose(files);
        sender.sendValue(WM_SSH_FILES_READY, 1);
    }
    if (mode == "download") {
        for (const char* name : {"one.bin", "two.bin"}) {
            sender.sendString(WM_STATS_CHAR, name);
            // 5'000'000'000 does not fit in 32 bits, so these reports carry values that need the
            // full 64-bit width.
            sender.sendValue(WM_STATS_SIZE, 5'000'000'000LL);
            sender.sendValue(WM_STATS_DONE, 5'000'000'000LL);
            sender.sendValue(WM_STATS_PERCENT, 100);
        }
    }
    // echo ends with the listing error count and the other modes with the plain error count; both
    // report 0.
    sender.sendValue(mode == "echo" ? WM_LS_RET_ERR_CNT : WM_RET_ERR_CNT, 0);
    sender.sendValue(WM_SSH_CLIENT_ACTIVATED, 0);
    // twice sends the end notice a second time.
    if (mode == "twice")
        sender.sendValue(WM_SSH_CLIENT_ACTIVATED, 0);
    // end-then-fail reports a clean end but exits with 2.
    if (mode == "end-then-fail")
        return 2;
    return 0;
}
