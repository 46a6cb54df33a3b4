#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace velmora::ssh {

// True when the file begins like a key in the PuTTY format.
bool isPuttyKeyFile(const std::filesystem::path& file);

// A key in the PuTTY format converted to the OpenSSH format by the user's own puttygen, in a
// private temporary folder that goes with this object.
class ConvertedKey {
public:
    // Converts `keyFile`; `passphrase` opens an encrypted key. On failure `error()` says why.
    ConvertedKey(const std::filesystem::path& keyFile, const std::optional<std::string>& passphrase);
    ~ConvertedKey();
    ConvertedKey(const ConvertedKey&) = delete;
    ConvertedKey& operator=(const ConvertedKey&) = delete;

    const std::filesystem::path& path() const { return key_; }
    const std::string& error() const { return error_; }

private:
    std::filesystem::path folder_;
    std::filesystem::path key_;
    std::string error_;
};

} // namespace velmora::ssh
