#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace velmora::ftp {

// The listing style of a server. The ordinals travel between the programs (the client's
// "-type" switch and the server-detected message), so their order must never change.
enum class TMFtpServerType : std::uint8_t {
    ftpstAutoDetect = 0,
    ftpstDefault = 1,
    ftpstUNIX = 2,
    ftpstULTRIX = 3,
    ftpstClix = 4,
    ftpstChameleon = 5,
    ftpstNCSA = 6,
    ftpstQVT = 7,
    ftpstBSD = 8,
    ftpstSunOS = 9,
    ftpstVmsMultinet = 10,
    ftpstVmsUcx = 11,
    ftpstMVS = 12,
    ftpstVM = 13,
    ftpstVMVPS = 14,
    ftpstMSFTP = 15,
    ftpstNetTerm = 16,
    ftpstServU = 17,
    ftpstWFTPD = 18,
    ftpWarFTPD = 19,
    ftpstNetware = 20,
    ftpstNetPresenz = 21,
    ftpstIIS = 22,
};

inline constexpr int kServerTypeCount = 23;

// The enumerator's name for traces, such as "ftpstUNIX"; empty for a value outside the
// enumeration (possible only through a cast).
std::string_view serverTypeName(TMFtpServerType type);

// The type with the given ordinal as it arrives from a command line or a message; empty when
// the number names no type.
std::optional<TMFtpServerType> serverTypeFromOrdinal(long long ordinal);

} // namespace velmora::ftp
