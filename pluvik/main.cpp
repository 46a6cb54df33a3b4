// pluvik: the WebDAV command-line client. One job per run, reported to the window given by -gui;
// with -console an interactive WebDAV shell.

#include "core/terminal_text.hpp"
#include "platform/folders.hpp"
#include "platform/secrets.hpp"
#include "platform/stop_signals.hpp"
#include "pluvik/run.hpp"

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
void onStop(int) {
    velmora::pluvik::interruptRun();
    const int empty = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (empty >= 0) {
        ::dup2(empty, 0);
        ::close(empty);
    }
}

} // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    // No SA_RESTART: a blocked read returns, and is then read again from the empty input.
    velmora::platform::installStopHandlers(onStop);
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
        velmora::client::readGnomeProxySettings,
    };
    environment.environmentPassword = velmora::platform::takeSecretFromEnvironment("VELMORA_PASSWORD");
    const velmora::core::TerminalSafeStream safeOut(std::cout, environment.terminal);
    return velmora::pluvik::runClient(environment);
}
