#pragma once

#include <string>
#include <vector>

namespace velmora::ftp {

// What a server offers beyond the base protocol, as its FEAT reply lists it (RFC 2389).
struct ServerFeatures {
    bool mlst = false; // MLST and MLSD (RFC 3659)
    bool utf8 = false; // names in UTF-8, switched on with OPTS UTF8 ON
    bool epsv = false; // EPSV (RFC 2428)
    bool authTls = false;
    std::string mlstFacts; // the facts offered, as "type*;size*;modify*;"
};

// The features of a FEAT reply given as all its lines: a feature line begins with a blank, its name is
// its first word in any letter case ("AUTH TLS" also counts for "AUTH TLS;SSL" forms).
ServerFeatures featuresOfFeatReply(const std::vector<std::string>& lines);

// The argument of "OPTS MLST" that turns on every fact a listing uses which the server offers but does not
// send by default (a fact without "*" in FEAT), keeping those it sends; empty when nothing is to turn on.
std::string mlstFactsToSelect(const ServerFeatures& features);

} // namespace velmora::ftp
