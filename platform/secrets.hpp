#pragma once

#include <optional>
#include <string>

namespace velmora::platform {

// Reads a secret from the environment and removes it there, so that no child process (a command
// the user runs from a console, a helper program) inherits it. Marks the process as holding a
// secret when there was one.
std::optional<std::string> takeSecretFromEnvironment(const char* name);

// Keeps the memory of this process out of core dumps and away from other processes of the same
// user (not dumpable), for as long as it runs: called once a password is held.
void guardHeldSecrets();

} // namespace velmora::platform
