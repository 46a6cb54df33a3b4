// The SSH programs pscp, psftp, plink and putty: one program whose role is the name it was
// started under.

#include "platform/folders.hpp"
#include "ssh/run.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <unistd.h>

namespace {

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
    const std::string invokedAs = argc > 0 ? argv[0] : "pscp";
    const Role role = roleOf(invokedAs);
    std::optional<std::string> environmentPassword;
    if (const char* password = std::getenv("VELMORA_PASSWORD"))
        environmentPassword = password;
    RunEnvironment environment{
        parseOptions(role, std::vector<std::string>(argv + 1, argv + argc), environmentPassword),
        programFolderOf(invokedAs),
        velmora::platform::registryPath(),
        std::cin,
        std::cout,
        std::cerr,
    };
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
