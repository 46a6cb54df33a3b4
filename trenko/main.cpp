// trenko: the FTP command-line client. One job per run, reported to the window given by -gui.

#include "platform/folders.hpp"
#include "trenko/run.hpp"

#include <csignal>
#include <cstdlib>
#include <iostream>

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    velmora::trenko::RunEnvironment environment{
        std::vector<std::string>(argv + 1, argv + argc),
        velmora::platform::programFolderOf(argc > 0 ? argv[0] : "trenko"),
        std::nullopt,
        velmora::platform::registryPath(),
        std::cin,
        std::cout,
        std::cerr,
    };
    if (const char* password = std::getenv("VELMORA_PASSWORD"))
        environment.environmentPassword = password;
    return velmora::trenko::runClient(environment);
}
