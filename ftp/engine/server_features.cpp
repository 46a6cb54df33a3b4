/*
 * Reads a FEAT reply's lines into a ServerFeatures record and builds the OPTS MLST argument from
 * the facts the server offers. featuresOfFeatReply() looks only at lines between the first and the
 * last that begin with a blank, and matches feature names in any letter case. mlstFactsToSelect()
 * then walks the fact list stored from the MLST line.
 */
#include "ftp/engine/server_features.hpp"

#include <string_view>

namespace velmora::ftp {

namespace {

// Upper-cases ASCII letters only, so the result does not depend on the locale.
std::string upper(std::string_view text) {
    std::string result(text);
    for (char& c : result)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return result;
}

} // namespace

ServerFeatures featuresOfFeatReply(const std::vector<std::string>& lines) {
    ServerFeatures features;
    // The first and the last line carry the reply code; the features stand between them.
    for (std::size_t index = 1; index + 1 < lines.size(); ++index) {
        std::string_view line = lines[index];
        if (line.empty() || line.front() != ' ')
            continue;
        const std::size_t nameStart = line.find_first_not_of(' ');
        if (nameStart == std::string_view::npos)
            continue; // a blank line
        line.remove_prefix(nameStart);
        const std::size_t blank = line.find(' ');
        // The first word is the name and the rest after its first blank is the argument: " MLST
        // type*;size*;" gives MLST with "type*;size*;".
        const std::string name = upper(line.substr(0, blank));
        const std::string argument =
            blank == std::string_view::npos ? std::string() : std::string(line.substr(blank + 1));
        // MLSD alone still turns on mlst, but only MLST carries the fact list.
        if (name == "MLST" || name == "MLSD") {
            features.mlst = true;
            if (name == "MLST")
                features.mlstFacts = argument;
        } else if (name == "UTF8") {
            features.utf8 = true;
        } else if (name == "EPSV") {
            features.epsv = true;
        } else if (name == "AUTH" && upper(argument).find("TLS") != std::string::npos) {
            // AUTH counts only when its argument names TLS in any case, as in "AUTH SSL;tls".
            features.authTls = true;
        }
    }
    return features;
}

std::string mlstFactsToSelect(const ServerFeatures& features) {
    static constexpr std::string_view kUsed[] = {
        "TYPE",     "SIZE",     "SIZD",       "MODIFY",     "PERM",           "UNIX.MODE",
        "UNIX.UID", "UNIX.GID", "UNIX.OWNER", "UNIX.GROUP", "UNIX.OWNERNAME", "UNIX.GROUPNAME"};
    std::string selection;
    bool turnsOnMore = false;
    // Example: "type*;size;modify*;unique;" selects "type;size;modify;". size is used and not sent
    // by default, so there is more to turn on; unique is neither used nor sent by default, so it
    // is dropped.
    std::string_view offered = features.mlstFacts;
    while (!offered.empty()) {
        const std::size_t end = offered.find(';');
        std::string_view fact = offered.substr(0, end);
        offered = end == std::string_view::npos ? std::string_view() : offered.substr(end + 1);
        const bool sentByDefault = fact.ends_with('*');
        if (sentByDefault)
            fact.remove_suffix(1);
        bool used = false;
        for (const std::string_view name : kUsed)
            used = used || upper(fact) == name;
        // Facts sent by default are kept even when unused, so that the selection does not drop
        // them.
        if (fact.empty() || (!used && !sentByDefault))
            continue;
        selection += std::string(fact) + ";";
        turnsOnMore = turnsOnMore || !sentByDefault;
    }
    // When the selection holds only defaults, nothing needs sending.
    return turnsOnMore ? selection : std::string();
}

} // namespace velmora::ftp
