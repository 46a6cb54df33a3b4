#include "platform/secrets.hpp"

#include <cstdlib>
#include <string.h>
#include <sys/prctl.h>

namespace velmora::platform {

std::optional<std::string> takeSecretFromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr)
        return std::nullopt;
    std::string secret = value;
    // The text stays in the environment block that /proc/<pid>/environ shows, also after unsetenv:
    // blank it there first.
    ::explicit_bzero(const_cast<char*>(value), secret.size());
    ::unsetenv(name);
    guardHeldSecrets();
    return secret;
}

void guardHeldSecrets() {
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

} // namespace velmora::platform
