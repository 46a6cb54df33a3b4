/*
 * Reads and writes the DavConfiguration settings as an INI file with the sections DAV, PROXY and
 * OPTIONS. readConfiguration loads the file, takes each key with a fallback and records whether
 * each of the two password keys is present at all. writeConfiguration builds a fresh INI from
 * every key but the passwords, saves it and then narrows the file's permissions to owner read and
 * write. Both report failure as a text.
 */
#include "pluvik/configuration.hpp"

#include "core/ini.hpp"

#include <limits>

namespace velmora::pluvik {

namespace {

// Narrows a 64-bit value from the file to int. A value outside int's range, such as 3000000000,
// yields the fallback rather than a wrapped number.
int clampedInt(std::int64_t value, int fallback) {
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        return fallback;
    return static_cast<int>(value);
}

} // namespace

ConfigurationRead readConfiguration(const std::filesystem::path& file) {
    ConfigurationRead read;
    const core::IniLoadResult loaded = core::IniFile::load(file);
    // On a load failure the values stay at their struct defaults and only the error text is set.
    if (!loaded.ok()) {
        read.error = loaded.error;
        return read;
    }
    const core::IniFile& ini = loaded.ini;
    DavConfiguration& values = read.values;
    // A default-constructed DavConfiguration supplies the fallbacks for host, port, proxy port,
    // skip hosts and lock time. The other keys fall back to empty, false or zero.
    const DavConfiguration defaults;
    values.host = ini.readString("DAV", "host", defaults.host);
    values.user = ini.readString("DAV", "user", "");
    // Presence is read apart from the value, so a password key written with an empty value still
    // counts as given.
    read.hasPassword = ini.valueExists("DAV", "password");
    values.password = ini.readString("DAV", "password", "");
    values.root = ini.readString("DAV", "root", "");
    values.port = clampedInt(ini.readInteger("DAV", "port", defaults.port), defaults.port);
    values.secure = ini.readBool("DAV", "secure", false);
    // current-dir falls back to the root just read, so this read must stay after the root read.
    values.currentDir = ini.readString("DAV", "current-dir", values.root);
    values.proxy = ini.readString("PROXY", "proxy", "");
    values.proxyPort = ini.readString("PROXY", "proxy-port", defaults.proxyPort);
    values.proxyUser = ini.readString("PROXY", "proxy-user", "");
    read.hasProxyPassword = ini.valueExists("PROXY", "proxy-password");
    values.proxyPassword = ini.readString("PROXY", "proxy-password", "");
    values.skipHosts = ini.readString("PROXY", "skip-hosts", defaults.skipHosts);
    // The lock time keeps its 64-bit width and is not narrowed.
    values.lockTime = ini.readInteger("OPTIONS", "locktime", defaults.lockTime);
    values.acceptCookies = ini.readBool("OPTIONS", "accept-cookies", false);
    values.verboseLevel = clampedInt(ini.readInteger("OPTIONS", "verbose-level", 0), 0);
    return read;
}

std::string writeConfiguration(const std::filesystem::path& file, const DavConfiguration& values) {
    core::IniFile ini;
    // The chain stops at the first write that fails, so the later keys are not attempted and
    // nothing is saved.
    bool written =
        ini.writeString("DAV", "host", values.host) && ini.writeString("DAV", "user", values.user) &&
        ini.writeString("DAV", "root", values.root) && ini.writeInteger("DAV", "port", values.port) &&
        ini.writeBool("DAV", "secure", values.secure) &&
        ini.writeString("DAV", "current-dir", values.currentDir) &&
        ini.writeString("PROXY", "proxy", values.proxy) &&
        ini.writeString("PROXY", "proxy-port", values.proxyPort) &&
        ini.writeString("PROXY", "proxy-user", values.proxyUser) &&
        ini.writeString("PROXY", "skip-hosts", values.skipHosts) &&
        ini.writeInteger("OPTIONS", "locktime", values.lockTime) &&
        ini.writeBool("OPTIONS", "accept-cookies", values.acceptCookies) &&
        ini.writeInteger("OPTIONS", "verbose-level", values.verboseLevel);
    if (!written)
        return "a value cannot be written to a configuration file";
    const core::IniSaveResult saved = ini.save(file);
    if (!saved.ok())
        return saved.error;
    // Permissions are set only after the save succeeded. If they cannot be set, the file exists
    // but the error text is still returned.
    std::error_code error;
    std::filesystem::permissions(
        file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, error);
    return error ? error.message() : std::string();
}

} // namespace velmora::pluvik
