/*
 * Builds the start command of a client program for a job, both as text for display and as an
 * argument vector. A request becomes a list of Piece values: textOf renders the text with the
 * password masked. writeVector renders the vector, drops switches the target program does not
 * know, and then parses the vector back with that program's own switch rules, refusing any command
 * whose switches or names would not arrive as given. buildClientCommand covers jobs for the SSH,
 * FTP and WebDAV clients, and buildBatchCommand covers the SSH batch client. Both report a failure
 * in ClientCommand.error rather than throwing.
 */
#include "explorer/service/command_line.hpp"

#include "client/switch_tables.hpp"
#include "core/shell_quote.hpp"

#include <algorithm>
#include <iterator>

namespace velmora::explorer {

namespace {

// How a value shows in the command-line text.
enum class Shown { Plain, Quoted, Hidden };

// One switch (or a free argument, without a switch word) with its value. The text and the
// vector are both written from the same pieces, so they cannot drift apart.
struct Piece {
    // An empty word makes the piece a free argument.
    std::string word;
    // nullopt marks a switch without a value; a present but empty value keeps the switch out of
    // the vector.
    std::optional<std::string> value;
    // Affects only the text, never the vector.
    Shown shown = Shown::Plain;
    bool textOnly = false;   // the program gets it another way (the password) or not at all
    bool vectorOnly = false; // not part of the specified text (the list file)
};

// Used for display only; the vector never passes through it.
std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

std::string textOf(const std::vector<Piece>& pieces) {
    std::string text;
    for (const Piece& piece : pieces) {
        if (piece.vectorOnly)
            continue;
        if (!piece.word.empty())
            text += " " + piece.word;
        if (!piece.value)
            continue;
        switch (piece.shown) {
        case Shown::Plain:
            text += " " + *piece.value;
            break;
        case Shown::Quoted:
            text += " " + quoted(*piece.value);
            break;
        case Shown::Hidden:
            // A hidden value always shows as six stars, whatever its length.
            text += " " + quoted("******");
            break;
        }
    }
    return text;
}

// Every protocol other than FTP and WebDAV, PT_SSH included, uses the pscp rules.
const client::SwitchRules& rulesOf(TProtocolType protocol) {
    switch (protocol) {
    case PT_FTP:
        return client::trenkoSwitches();
    case PT_DAV:
        return client::pluvikSwitches();
    default:
        return client::pscpSwitches();
    }
}

std::string programOf(TProtocolType protocol) {
    switch (protocol) {
    case PT_FTP:
        return std::string(kFtpClient);
    case PT_DAV:
        return std::string(kDavClient);
    default:
        return std::string(kSshClient);
    }
}

// The vector a program gets from the pieces: switches it does not know are left out (pluvik has
// no -type and reads -v with a level; trenko and pluvik know no -scp, -C or key switches), and so
// are empty values, which some programs drop and then read the next word as the value. The
// vector is then read back by the program's own rules: every switch and name must arrive as
// meant, or the job is refused.
std::string writeVector(const client::SwitchRules& rules, const std::string& program,
                        const std::vector<Piece>& pieces, std::vector<std::string>& vector) {
    std::vector<std::pair<std::string, std::optional<std::string>>> written;
    std::vector<std::string> names;
    for (const Piece& piece : pieces) {
        // Pieces marked textOnly, such as -pw, never reach the vector.
        if (piece.textOnly)
            continue;
        // Free arguments go in unchanged and are recorded, so they can be compared with what the
        // read-back finds.
        if (piece.word.empty()) {
            if (piece.value) {
                vector.push_back(*piece.value);
                names.push_back(*piece.value);
            }
            continue;
        }
        if (piece.value && piece.value->empty())
            continue;
        // When the program lacks the switch, nothing comes back and the piece is dropped silently;
        // it is also left out of the read-back comparison.
        const auto arguments = client::switchArguments(rules, piece.word, piece.value);
        if (!arguments)
            continue;
        vector.insert(vector.end(), arguments->begin(), arguments->end());
        written.emplace_back(piece.word, piece.value);
    }
    const client::ScannedLine readBack = client::scanSwitches(rules, vector);
    if (!readBack.errors.empty())
        return program + " would refuse this command line: " + readBack.errors.front();
    for (const auto& [word, value] : written) {
        // A switch with a value must come back with the same value; a switch without one only has
        // to be present.
        const bool arrives = value ? readBack.value(word) == value : readBack.has(word);
        if (!arrives)
            return program + " would not read " + word + (value ? " " + *value : "") + " as given";
    }
    // The first given name the program would not see is named; when all are present but their
    // order or count differs, a general message is given.
    if (readBack.freeArguments != names) {
        for (const std::string& name : names)
            if (std::find(readBack.freeArguments.begin(), readBack.freeArguments.end(), name) ==
                readBack.freeArguments.end())
                return "The name \"" + name + "\" cannot be passed to " + program;
        return program + " would read other names than given";
    }
    // An empty string means the vector passed the check.
    return {};
}

std::vector<Piece> basePieces(const JobRequest& request, const NormalisedTarget& target) {
    const ConnectionSettings& settings = request.settings;
    std::vector<Piece> pieces;
    // A pending request gets none of these common switches, only the pieces after the operation
    // switch.
    if (request.operation != oPending) {
        if (settings.verboseLevel == vlMax)
            pieces.push_back({"-v", std::nullopt});
        pieces.push_back({"-fast", std::nullopt});
        pieces.push_back({"-id", std::to_string(request.clientId)});
        pieces.push_back({"-batch", std::nullopt});
        if (settings.useKeyFile && request.protocol == PT_SSH) {
            pieces.push_back({"-i", settings.keyFile, Shown::Quoted});
            // With an SSH key file the text still shows -pw "0"; being textOnly, it never reaches
            // the vector.
            pieces.push_back({"-pw", "0", Shown::Plain, true});
        } else {
            // The password is textOnly and hidden; the vector never carries it, and
            // clientEnvironment supplies it as an environment variable.
            pieces.push_back({"-pw", settings.password, Shown::Hidden, true});
        }
    }
    // Filter 1 adds -useignore, 2 adds -useallow, and any other value adds nothing.
    const auto filterSwitch = [&](std::uint8_t filter) {
        if (filter == 1)
            pieces.push_back({"-useignore", std::nullopt});
        else if (filter == 2)
            pieces.push_back({"-useallow", std::nullopt});
    };
    switch (request.operation) {
    case oDownload:
    case oThumbnails: {
        pieces.push_back({"-dnl", std::nullopt});
        pieces.push_back({"-r", std::nullopt});
        // The local folder from the settings wins; when it is empty the request's default folder
        // is used.
        const std::string folder =
            settings.localPath.empty() ? request.defaultLocalFolder.string() : settings.localPath;
        pieces.push_back({"-ldir", folder, Shown::Quoted});
        filterSwitch(settings.downloadFilter);
        break;
    }
    case oUpload:
        pieces.push_back({"-upl", std::nullopt});
        pieces.push_back({"-r", std::nullopt});
        filterSwitch(settings.uploadFilter);
        break;
    case oDelete:
        pieces.push_back({"-remove", std::nullopt});
        pieces.push_back({"-r", std::nullopt});
        break;
    case oCreateDir:
        pieces.push_back({"-mkcol", std::nullopt});
        break;
    case oRename:
        pieces.push_back({"-rename", std::nullopt});
        break;
    case oMove:
        pieces.push_back({"-move", std::nullopt});
        break;
    case oCopy:
        pieces.push_back({"-copy", std::nullopt});
        break;
    case oListing:
        pieces.push_back({"-ls", std::nullopt});
        break;
    case oFeat:
        pieces.push_back({"-feat", std::nullopt});
        break;
    case oHelp:
        pieces.push_back({"-hlp", std::nullopt});
        break;
    default:
        break;
    }
    if (request.listFile)
        pieces.push_back({"-listfile", request.listFile->string(), Shown::Plain, false, true});
    // The target pieces always come last and use the normalised host and path.
    pieces.push_back({"-l", settings.username, Shown::Quoted});
    pieces.push_back({"-host", target.host, Shown::Quoted});
    pieces.push_back({"-rdir", target.remotePath, Shown::Quoted});
    return pieces;
}

// trenko's words for the TLS modes of an entry, in the order of the stored values.
std::optional<std::string> tlsWord(std::uint8_t mode) {
    static const char* const kWords[] = {"never", "offered", "required"};
    // The stored mode indexes the word table; a value of 3 or more gives nullopt, which the caller
    // reports as an unknown mode.
    if (mode >= std::size(kWords))
        return std::nullopt;
    return kWords[mode];
}

// What a program cannot do is refused before anything starts.
std::string unsupported(const JobRequest& request) {
    const TOperation operation = request.operation;
    // An empty string means the job may go ahead.
    if (request.protocol == PT_NOT_IMPLEMENTED)
        return "No client program is registered for this connection";
    if (request.protocol == PT_FTP && operation == oCopy)
        return "FTP servers cannot copy objects";
    if (request.protocol == PT_DAV && (operation == oFeat || operation == oHelp))
        return "WebDAV servers offer no feature or help list";
    // Of all SSH jobs, only downloads, uploads, listings and thumbnails go to pscp.
    if (request.protocol == PT_SSH && operation != oDownload && operation != oUpload &&
        operation != oListing && operation != oThumbnails)
        return "This job goes through the SSH command runner, not " + std::string(kSshClient);
    return {};
}

} // namespace

NormalisedTarget normaliseHostAndPath(const std::string& host, const std::string& remotePath) {
    NormalisedTarget result{host, remotePath, {}};
    // A host without "/" is used unchanged and produces no notes.
    if (host.find('/') == std::string::npos)
        return result;
    std::string rest = host;
    if (const std::size_t scheme = rest.find("://"); scheme != std::string::npos)
        rest.erase(0, scheme + 3);
    std::optional<std::string> pathPart;
    if (const std::size_t slash = rest.find('/'); slash != std::string::npos) {
        pathPart = rest.substr(slash);
        rest.erase(slash);
    }
    result.host = rest;
    result.notes.push_back("Malformed host (" + host + "), use " + rest);
    if (!pathPart)
        return result;
    // The remote path gets a leading and a trailing slash unless it is the root, and an empty path
    // becomes "/"; the host's path part gets a trailing slash.
    std::string r = remotePath.empty() ? "/" : remotePath;
    std::string p = *pathPart;
    if (r != "/") {
        if (!r.starts_with('/'))
            r.insert(0, "/");
        if (!r.ends_with('/'))
            r += '/';
    }
    if (p != "/" && !p.ends_with('/'))
        p += '/';
    // Host "h/base" with remote path "docs" gives p "/base/" and r "/docs/", so "/base//docs/",
    // then "/base/docs/" and, after the final trim, "/base/docs". When r equals p, as with remote
    // path "/base", nothing is prefixed.
    if (r != p) {
        r = p + r;
        for (std::size_t at; (at = r.find("//")) != std::string::npos;)
            r.replace(at, 2, "/");
    }
    if (r != "/" && r.ends_with('/'))
        r.pop_back();
    result.remotePath = r;
    if (r != remotePath)
        result.notes.push_back("Remote directory converted to: " + r);
    return result;
}

std::optional<std::string> lockValue(const std::string& lockOwner) {
    // The explicit length 4 keeps the NUL in the set. An owner containing "|", CR, LF or NUL is
    // refused, because fields in the value are separated by "|" and the owner is the last field.
    if (lockOwner.find_first_of(std::string_view("|\r\n\0", 4)) != std::string::npos)
        return std::nullopt;
    return "0|infinite|1|1|" + lockOwner;
}

std::string unlockValue() {
    return "1|0|0|2|";
}

std::vector<std::pair<std::string, std::string>> clientEnvironment(const ConnectionSettings& settings) {
    // Without a password the client gets no extra environment.
    if (settings.password.empty())
        return {};
    return {{"VELMORA_PASSWORD", settings.password}};
}

ClientCommand buildClientCommand(const JobRequest& request) {
    ClientCommand command;
    // Unsupported jobs are refused before any text is built.
    command.error = unsupported(request);
    if (!command.error.empty())
        return command;
    const ConnectionSettings& settings = request.settings;
    const NormalisedTarget target = normaliseHostAndPath(settings.host, settings.remotePath);
    // The normalisation notes are kept even when the host is refused next.
    command.notes = target.notes;
    // The host is checked after normalisation, so "h/base" is tested as "h".
    if (!core::isSafeHostName(target.host)) {
        command.error = "The host name \"" + target.host + "\" cannot be used";
        return command;
    }

    std::vector<Piece> arguments;
    if (request.syncLevel)
        arguments.push_back({"-s", std::to_string(*request.syncLevel)});
    for (Piece& piece : basePieces(request, target))
        arguments.push_back(std::move(piece));
    if (request.target)
        arguments.push_back({"-target", *request.target, Shown::Quoted});
    if (request.oldName) {
        arguments.push_back({"-oldname", *request.oldName, Shown::Quoted});
        arguments.push_back({"-newname", request.newName.value_or(""), Shown::Quoted});
    }
    for (const std::string& folder : request.newFolders)
        arguments.push_back({"", folder, Shown::Quoted});
    if (request.properties)
        arguments.push_back(
            {"-chmod", *request.properties, request.propertiesQuoted ? Shown::Quoted : Shown::Plain});
    if (request.searchMask)
        arguments.push_back({"-search", *request.searchMask, Shown::Quoted});
    // argumentsText holds the job part only, without the connection switches added below.
    command.argumentsText = textOf(arguments);

    std::vector<Piece> wrapped;
    if (settings.acceptNewKeys)
        wrapped.push_back({"-acceptNewKey", std::nullopt});
    if (settings.acceptDiffKeys)
        wrapped.push_back({"-acceptDiffKey", std::nullopt});
    // A server type of 0 adds no switch.
    if (settings.serverType > 0)
        wrapped.push_back({"-type", std::to_string(settings.serverType)});
    if (settings.preserveFiletime)
        wrapped.push_back({"-pr", std::nullopt});
    if (settings.useCompression)
        wrapped.push_back({"-C", std::nullopt});
    if (settings.forcePscp)
        wrapped.push_back({"-scp", std::nullopt});
    wrapped.push_back({"-gui", std::to_string(static_cast<std::uint32_t>(request.serviceHandle))});
    if (settings.port != 0)
        wrapped.push_back({"-P", std::to_string(settings.port)});
    // Only trenko speaks FTP over TLS: the other programs never see the switch, not even in the text.
    if (request.protocol == PT_FTP && settings.ftpTls) {
        const std::optional<std::string> word = tlsWord(*settings.ftpTls);
        if (!word) {
            // An unknown TLS mode refuses the whole command.
            command.error = "The TLS mode " + std::to_string(*settings.ftpTls) + " is not known";
            return command;
        }
        wrapped.push_back({"-tls", *word});
    }
    command.fullText = textOf(wrapped) + " " + command.argumentsText;
    // wrapped now holds the connection switches followed by the job pieces, in the same order as
    // fullText.
    for (Piece& piece : arguments)
        wrapped.push_back(std::move(piece));
    // -ascii or -binary is appended last to both text and vector; any other manualTransfer value
    // adds neither.
    if (request.protocol == PT_FTP && settings.manualTransfer == 1) {
        command.fullText += " -ascii";
        wrapped.push_back({"-ascii", std::nullopt});
    } else if (request.protocol == PT_FTP && settings.manualTransfer == 2) {
        command.fullText += " -binary";
        wrapped.push_back({"-binary", std::nullopt});
    }
    // The vector is built last; its error, empty on success, replaces the empty one set earlier,
    // and the notes stay.
    command.error =
        writeVector(rulesOf(request.protocol), programOf(request.protocol), wrapped, command.arguments);
    return command;
}

ClientCommand buildBatchCommand(const BatchRequest& request) {
    ClientCommand command;
    const ConnectionSettings& settings = request.settings;
    std::vector<Piece> arguments;
    // Batch jobs skip the unsupported check and always use the pscp rules with the psftp program
    // name.
    arguments.push_back({"-id", std::to_string(request.clientId)});
    // The key file is used whatever the protocol; otherwise the password goes into the text only.
    if (settings.useKeyFile)
        arguments.push_back({"-i", settings.keyFile, Shown::Quoted});
    else
        arguments.push_back({"-pw", settings.password, Shown::Hidden, true});
    arguments.push_back({"-l", settings.username, Shown::Quoted});
    Piece destination{"", settings.host + ":/", Shown::Quoted};
    Piece script{"-b", request.script.string(), Shown::Quoted};

    std::vector<Piece> wrapped;
    if (settings.useCompression)
        wrapped.push_back({"-C", std::nullopt});
    wrapped.push_back({"-gui", std::to_string(static_cast<std::uint32_t>(request.serviceHandle))});
    if (settings.port != 0)
        wrapped.push_back({"-P", std::to_string(settings.port)});
    wrapped.push_back({"-be", std::nullopt});
    wrapped.push_back({"-batch", std::nullopt});
    for (const Piece& piece : arguments)
        wrapped.push_back(piece);
    // The text as specified: the destination before -b. The vector puts the script first and the
    // destination after "--", so that no host can be read as a switch.
    std::vector<Piece> shown = wrapped;
    shown.push_back(destination);
    shown.push_back(script);
    // For a batch job the arguments text is the whole text.
    command.fullText = textOf(shown);
    command.argumentsText = command.fullText;
    // The script follows the switches in the vector, while the destination is held back.
    wrapped.push_back(script);
    // The text is filled in even when the host is refused.
    if (!core::isSafeHostName(settings.host)) {
        command.error = "The host name \"" + settings.host + "\" cannot be used";
        return command;
    }
    command.error =
        writeVector(client::pscpSwitches(), std::string(kSshBatchClient), wrapped, command.arguments);
    if (command.error.empty()) {
        // The destination is added only after the read-back check has passed, so writeVector never
        // sees it.
        command.arguments.push_back("--");
        command.arguments.push_back(*destination.value);
    }
    return command;
}

} // namespace velmora::explorer
