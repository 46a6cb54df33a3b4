// pluvik: the WebDAV command-line client. One job per run, reported to the window given by -gui;
// with -console an interactive WebDAV shell.

#include "platform/folders.hpp"
#include "pluvik/run.hpp"

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <langinfo.h>
#include <unistd.h>

namespace {

// Interruption and termination end the run with its end messages: the running request stops,
// and standard input reads as ended so that a prompt waiting for a line returns.
extern "C" void onStopSignal(int) {
    const int savedErrno = errno;
    velmora::pluvik::interruptRun();
    const int empty = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (empty >= 0) {
        ::dup2(empty, 0);
        ::close(empty);
    }
    errno = savedErrno;
}

} // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    struct sigaction stop {};
    stop.sa_handler = onStopSignal;
    sigemptyset(&stop.sa_mask);
    // No SA_RESTART: a blocked read returns, and is then read again from the empty input.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signal, &stop, nullptr);
    std::setlocale(LC_CTYPE, "");
    const bool utf8 = std::strcmp(::nl_langinfo(CODESET), "UTF-8") == 0;
    velmora::pluvik::RunEnvironment environment{
        std::vector<std::string>(argv + 1, argv + argc),
        velmora::platform::programFolderOf(argc > 0 ? argv[0] : "pluvik"),
        std::nullopt,
        velmora::platform::registryPath(),
        std::cin,
        std::cout,
        ::isatty(1) == 1,
        utf8 ? velmora::pluvik::BoxStyle::Unicode : velmora::pluvik::BoxStyle::Ascii,
        [](const std::string& name) -> std::optional<std::string> {
            if (const char* value = std::getenv(name.c_str()))
                return std::string(value);
            return std::nullopt;
        },
        velmora::pluvik::readGnomeProxySettings,
    };
    if (const char* password = std::getenv("VELMORA_PASSWORD"))
        environment.environmentPassword = password;
    return velmora::pluvik::runClient(environment);
}
