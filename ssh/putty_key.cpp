/*
 * Detects private keys in the PuTTY format by their opening bytes and converts them to the OpenSSH
 * format by running the puttygen program found on PATH. The ConvertedKey constructor makes a
 * private folder under TMPDIR or /tmp and can write the passphrase into a 0600 file there. It then
 * runs puttygen with all three streams discarded and a 30-second limit. It keeps the output path
 * only when puttygen exits with 0 and the file exists. The destructor deletes the folder with
 * everything in it, so a caller uses path() only while the object lives and checks error() or an
 * empty path() first.
 */
#include "ssh/putty_key.hpp"

#include "platform/process.hpp"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace velmora::ssh {

namespace {

// puttygen converts at once; one that waits for anything is not waited for longer.
constexpr std::chrono::seconds kConversionTimeout{30};

// Runs the program from PATH with no input, its output discarded, in a session of its own (so it
// can open no terminal to ask for a passphrase). Returns its exit status, or an error text.
std::optional<int> runQuietly(std::vector<std::string> arguments, std::string& error) {
    // Input, output and error all go to the null device, so puttygen can neither block on a prompt
    // nor mix its text into ours.
    platform::ProcessStart start;
    start.arguments = std::move(arguments);
    start.input = platform::ChildStream::Null;
    start.output = platform::ChildStream::Null;
    start.error = platform::ChildStream::Null;
    start.newSession = true;
    platform::StartResult started = platform::startProcess(start);
    // ENOENT when starting means no puttygen was found on PATH, which gets its own message; any
    // other start failure passes on the platform's text.
    if (!started.child) {
        error =
            started.errorNumber == ENOENT ? "puttygen, which converts it, is not installed" : started.error;
        return std::nullopt;
    }
    // waitFor gives the exit status, or nothing when the limit passes first.
    if (const std::optional<int> status = started.child->waitFor(kConversionTimeout))
        return status;
    // On timeout the child is terminated with no grace period and the call reports failure with no
    // status.
    started.child->terminate(std::chrono::milliseconds(0));
    error = "puttygen did not finish";
    return std::nullopt;
}

} // namespace

bool isPuttyKeyFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    // 20 bytes is exactly the length of the PuTTY header prefix; a file shorter than that, or one
    // that cannot be opened, leaves the stream failed and gives false.
    std::string start(20, '\0');
    in.read(start.data(), static_cast<std::streamsize>(start.size()));
    // rfind from position 0 is a prefix test, not a search through the string.
    return in && start.rfind("PuTTY-User-Key-File-", 0) == 0;
}

ConvertedKey::ConvertedKey(const std::filesystem::path& keyFile,
                           const std::optional<std::string>& passphrase) {
    // TMPDIR is used only when it is set and not empty.
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/velmora-key-XXXXXX";
    // mkdtemp replaces the XXXXXX in place and creates the folder with mode 0700; on failure
    // folder_ stays empty, so the destructor removes nothing.
    if (::mkdtemp(pattern.data()) == nullptr) {
        error_ = std::string("cannot make a private folder for the converted key: ") + std::strerror(errno);
        return;
    }
    folder_ = pattern;
    const std::filesystem::path converted = folder_ / "key";
    std::vector<std::string> arguments = {"puttygen", keyFile.string(),  "-O", "private-openssh",
                                          "-o",       converted.string()};
    if (passphrase) {
        const std::filesystem::path passphraseFile = folder_ / "passphrase";
        // The passphrase goes to puttygen through a file rather than its command line; O_EXCL
        // refuses an existing file and O_CLOEXEC keeps the descriptor out of the child.
        const int fd = ::open(passphraseFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            const std::string line = *passphrase + "\n";
            const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
            ::close(fd);
            // The option is added only when the whole line went out in one write; otherwise
            // puttygen runs without a passphrase.
            if (written) {
                arguments.push_back("--old-passphrase");
                arguments.push_back(passphraseFile.string());
            }
        }
    }
    // runQuietly fills error_ itself when it cannot start or finish puttygen.
    const std::optional<int> status = runQuietly(std::move(arguments), error_);
    if (!status)
        return;
    std::error_code missing;
    // The error_code overload does not throw; a nonzero exit and a missing output file are both
    // failures, and key_ stays empty so path() is empty.
    if (*status != 0 || !std::filesystem::is_regular_file(converted, missing)) {
        error_ = "puttygen could not convert it (exit status " + std::to_string(*status) + ")";
        return;
    }
    key_ = converted;
}

ConvertedKey::~ConvertedKey() {
    // The error_code overload keeps the destructor from throwing; this removes both the converted
    // key and the passphrase file.
    if (!folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}

} // namespace velmora::ssh
