/*
 * Maps TMFtpServerType values to their enumerator names and checks incoming ordinals, both by the
 * value's position in the enumeration.
 */
#include "ftp/listing/server_type.hpp"

#include <array>

namespace velmora::ftp {

namespace {

// Entry n must be the name of ordinal n; the length comes from kServerTypeCount, so more names
// than types do not compile.
constexpr std::array<std::string_view, kServerTypeCount> kNames = {
    "ftpstAutoDetect",  "ftpstDefault",    "ftpstUNIX",  "ftpstULTRIX", "ftpstClix",
    "ftpstChameleon",   "ftpstNCSA",       "ftpstQVT",   "ftpstBSD",    "ftpstSunOS",
    "ftpstVmsMultinet", "ftpstVmsUcx",     "ftpstMVS",   "ftpstVM",     "ftpstVMVPS",
    "ftpstMSFTP",       "ftpstNetTerm",    "ftpstServU", "ftpstWFTPD",  "ftpWarFTPD",
    "ftpstNetware",     "ftpstNetPresenz", "ftpstIIS",
};

} // namespace

std::string_view serverTypeName(TMFtpServerType type) {
    const auto ordinal = static_cast<std::size_t>(type);
    return ordinal < kNames.size() ? kNames[ordinal] : std::string_view();
}

std::optional<TMFtpServerType> serverTypeFromOrdinal(long long ordinal) {
    if (ordinal < 0 || ordinal >= kServerTypeCount)
        return std::nullopt;
    return static_cast<TMFtpServerType>(ordinal);
}

} // namespace velmora::ftp
