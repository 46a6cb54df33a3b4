#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmora::platform {

// The programs the explorer starts, by the names they are started under. The SSH programs are one
// program in four roles: each role is its own link, since the name chooses the role.
const std::vector<std::string>& clientProgramNames();

// Where the installed suite keeps a program: the suite's private program folder
// (<prefix>/libexec/velmora, beside the running program's <prefix>/bin), the running program's
// own folder (a build tree or a program run from its folder), then the PATH for the programs that
// are installed there (trenko, pluvik). Each folder in `extraFolders` comes first.
std::optional<std::filesystem::path>
findInstalledProgram(const std::string& name, const std::vector<std::filesystem::path>& extraFolders = {});

struct ClientLinksReport {
    std::vector<std::string> linked;        // made or pointed anew
    std::vector<std::string> unchanged;     // already the right link
    std::vector<std::string> keptUserFiles; // a file of the user's own by that name is left alone
    std::vector<std::string> missing;       // no installed program found
    std::vector<std::string> errors;        // texts for the user
};

struct ProgramLink {
    std::string name;
    std::filesystem::path target;
};

// Keeps one link per program in the clients folder, pointing at the installed program. A link is
// replaced in one step (a new link under a temporary name renamed over the old one), so a client
// starting meanwhile finds the old program or the new one, never none. Anything there that is not
// a link (the user's own program or script) is left as it is.
ClientLinksReport updateClientLinks(const std::filesystem::path& clientsFolder,
                                    const std::vector<ProgramLink>& programs);

// The links the explorer keeps at start: every client program found by findInstalledProgram.
ClientLinksReport updateClientLinks(const std::filesystem::path& clientsFolder,
                                    const std::vector<std::filesystem::path>& extraFolders = {});

} // namespace velmora::platform
