// trenko: the FTP command-line client. One job per run, reported to the window given by -gui.

#include "core/terminal_text.hpp"
#include "platform/folders.hpp"
#include "platform/secrets.hpp"
#include "platform/stop_signals.hpp"
#include "trenko/run.hpp"

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <unistd.h>

// Sets up the process for one client run and returns its exit status. SIGPIPE is ignored, so
// writing to a closed pipe or socket fails with an error instead of ending the process. runClient
// gets the arguments after the program name, the program folder, the registry path, the standard
// streams and the VELMORA_PASSWORD secret. Both TerminalSafeStream objects last for the whole run,
// and each is told whether its stream is a terminal.
int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    velmora::platform::installStopHandlers();
    velmora::trenko::RunEnvironment environment{
        std::vector<std::string>(argv + 1, argv + argc),
        velmora::platform::programFolderOf(argc > 0 ? argv[0] : "trenko"),
        std::nullopt,
        velmora::platform::registryPath(),
        std::cin,
        std::cout,
        std::cerr,
    };
    environment.environmentPassword = velmora::platform::takeSecretFromEnvironment("VELMORA_PASSWORD");
    const velmora::core::TerminalSafeStream safeOut(std::cout, ::isatty(1) == 1);
    const velmora::core::TerminalSafeStream safeErr(std::cerr, ::isatty(2) == 1);
    return velmora::trenko::runClient(environment);
}
