// The SSH programs pscp, psftp, plink and putty: one program whose role is the name it was
// started under.

#include "core/terminal_text.hpp"
#include "platform/folders.hpp"
#include "platform/secrets.hpp"
#include "platform/stop_signals.hpp"
#include "ssh/run.hpp"
#include "ssh/session.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <unistd.h>

namespace {

// A stop signal ends the session's connection: the libssh call waiting on it fails, and the run
// ends on its error path with its end messages. The handler has removed the temporary files of
// downloads already.
void onStop(int) {
    velmora::ssh::shutDownSessionForStop();
}

std::string launchTerminal(const std::vector<std::string>& arguments) {
    std::vector<char*> vector;
    for (const auto& argument : arguments)
        vector.push_back(const_cast<char*>(argument.c_str()));
    vector.push_back(nullptr);
    ::execvp(vector[0], vector.data());
    return "cannot start " + arguments.front() + ": " + std::strerror(errno);
}

} // namespace

int main(int argc, char** argv) {
    using namespace velmora::ssh;
    std::signal(SIGPIPE, SIG_IGN);
    // No SA_RESTART: a wait that a stop signal interrupts returns.
    velmora::platform::installStopHandlers(onStop);
    const std::string invokedAs = argc > 0 ? argv[0] : "pscp";
    const Role role = roleOf(invokedAs);
    const std::optional<std::string> environmentPassword =
        velmora::platform::takeSecretFromEnvironment("VELMORA_PASSWORD");
    RunEnvironment environment{
        parseOptions(role, std::vector<std::string>(argv + 1, argv + argc), environmentPassword),
        velmora::platform::programFolderOf(invokedAs),
        velmora::platform::registryPath(),
        std::cin,
        std::cout,
        std::cerr,
    };
    // A command's or a session's output is the remote side's to shape; names that pscp and psftp
    // print are not.
    const bool printsNames = role == Role::Pscp || role == Role::Psftp;
    const velmora::core::TerminalSafeStream safeOut(std::cout, printsNames && ::isatty(1) == 1);
    const velmora::core::TerminalSafeStream safeErr(std::cerr, printsNames && ::isatty(2) == 1);
    if (environment.options.help) {
        std::cout << usageText(role) << std::flush;
        return 0;
    }
    if (environment.options.password)
        velmora::platform::guardHeldSecrets();
    switch (role) {
    case Role::Psftp:
        return runPsftp(environment);
    case Role::Plink:
        return runPlink(environment);
    case Role::Putty:
        return runPutty(environment, launchTerminal);
    case Role::Pscp:
        break;
    }
    return runPscp(environment);
}
