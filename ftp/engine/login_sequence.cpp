#include "ftp/engine/command_text.hpp"
#include "ftp/engine/ftp.hpp"

namespace velmora::ftp {

// Connect, greeting, the proxy scheme's dialogue, SYST, the resume probe and the initial directory, one
// step after the other; any refusal ends the connection (failOperation during login does that).

void TMFtp::greetingReceived(const std::string& reply) {
    if (reply.empty() || reply[0] != '2') {
        endConnection(kErrServerDown, reply);
        return;
    }
    if (proxy_ == TMFtpProxyType::proxyNone && ServerType == TMFtpServerType::ftpstAutoDetect &&
        reply.find("NetTerm FTP server") != std::string::npos)
        ServerType = TMFtpServerType::ftpstNetTerm;
    if (Tls == TlsMode::Never)
        startLoginDialogue();
    else
        askForTls();
}

// AUTH TLS before anything else: a server that refuses it when TLS is required hears nothing more, so
// that no user name or password goes out in the clear.
void TMFtp::askForTls() {
    tlsContext_ = std::make_unique<TlsContext>(TlsCaFile);
    if (!tlsContext_->error().empty()) {
        endConnection(kErrTlsFailed, tlsContext_->error());
        return;
    }
    sendCommand("AUTH TLS", [this](const std::string& reply) {
        if (!reply.starts_with("234")) {
            if (Tls == TlsMode::Required) {
                endConnection(kErrTlsRefused, "AUTH TLS answered \"" + reply + "\"; nothing else was sent");
                return;
            }
            startLoginDialogue();
            return;
        }
        control_.startTls(*tlsContext_, tlsPeerName_, nullptr);
    });
}

void TMFtp::controlTlsDone(int error) {
    if (error != 0) {
        endConnection(kErrTlsFailed, control_.tlsErrorText());
        return;
    }
    startLoginDialogue();
}

void TMFtp::startLoginDialogue() {
    loginStep_ = 0;
    sendLoginStep();
}

std::string TMFtp::loginArgument(LoginArgument argument) {
    switch (argument) {
    case LoginArgument::User:
        return Username = askFor(FtpNeed::User, Username);
    case LoginArgument::Password:
        return Password = askFor(FtpNeed::Password, Password);
    case LoginArgument::Account:
        return Account = askFor(FtpNeed::Account, Account);
    case LoginArgument::ProxyUser:
        return ProxyUsername = askFor(FtpNeed::User, ProxyUsername);
    case LoginArgument::ProxyPassword:
        return ProxyPassword = askFor(FtpNeed::Password, ProxyPassword);
    case LoginArgument::TargetHost:
        return targetHost_;
    case LoginArgument::HostBangUser:
        return hostWithPort(targetHost_, targetPort_) + "!" + loginArgument(LoginArgument::User);
    case LoginArgument::UserAtHost:
        return loginArgument(LoginArgument::User) + "@" + hostWithPort(targetHost_, targetPort_);
    }
    return {};
}

void TMFtp::sendLoginStep() {
    const auto& step = loginSteps(proxy_)[loginStep_];
    sendCommand(std::string(step.verb) + " " + loginArgument(step.argument),
                [this](const std::string& reply) { loginReplyReceived(reply); });
}

void TMFtp::loginReplyReceived(const std::string& reply) {
    const auto steps = loginSteps(proxy_);
    const auto& step = steps[loginStep_];
    const char kind = reply.empty() ? '?' : reply[0];
    if (step.acceptedClasses.find(kind) == std::string_view::npos) {
        endConnection(step.errorWhenRefused, reply);
        return;
    }
    ++loginStep_;
    if (kind == '2')
        while (loginStep_ < steps.size() && steps[loginStep_].onlyWhenAsked)
            ++loginStep_;
    if (loginStep_ < steps.size())
        sendLoginStep();
    else
        credentialsAccepted();
}

void TMFtp::credentialsAccepted() {
    if (control_.tlsActive())
        protectDataConnections();
    else
        askFeatures();
}

// PBSZ 0 and PROT P: data connections over TLS too. A server that will not protect them ends a connection
// that requires TLS; one that is only used when offered then moves its data in the clear.
void TMFtp::protectDataConnections() {
    sendCommand("PBSZ 0", [this](const std::string&) {
        sendCommand("PROT P", [this](const std::string& reply) {
            protectData_ = !reply.empty() && reply[0] == '2';
            if (!protectData_ && Tls == TlsMode::Required) {
                endConnection(kErrTlsRefused, "PROT P answered \"" + reply + "\"");
                return;
            }
            askFeatures();
        });
    });
}

// FEAT tells what the server offers beyond the base protocol; a server that knows no FEAT offers nothing.
// Names travel as UTF-8 once the server takes OPTS UTF8 ON; a refusal changes nothing.
void TMFtp::askFeatures() {
    sendCommand("FEAT", [this](const std::string& reply) {
        if (!reply.empty() && reply[0] == '2')
            features_ = featuresOfFeatReply(lastReplyLines_);
        if (!features_.utf8) {
            selectListingFacts();
            return;
        }
        sendCommand("OPTS UTF8 ON", [this](const std::string&) { selectListingFacts(); });
    });
}

// Rights, owner and group come in MLSD only when asked for on servers that offer but do not send them; a
// refusal keeps the facts the server sends anyway.
void TMFtp::selectListingFacts() {
    const std::string facts = UseMlsd && features_.mlst ? mlstFactsToSelect(features_) : std::string();
    if (facts.empty()) {
        detectServerType();
        return;
    }
    sendCommand("OPTS MLST " + facts, [this](const std::string&) { detectServerType(); });
}

void TMFtp::detectServerType() {
    if (ServerType != TMFtpServerType::ftpstAutoDetect) {
        probeResume();
        return;
    }
    sendCommand("SYST", [this](const std::string& reply) {
        ServerType = serverTypeFromSystReply(reply);
        if (OnServerTypeDetected)
            OnServerTypeDetected(*this, ServerType);
        probeResume();
    });
}

// Servers refuse REST in ASCII mode, their default: the probe runs in binary mode, where transfers resume.
void TMFtp::probeResume() {
    sendCommand("TYPE I", [this](const std::string& reply) {
        if (!reply.empty() && reply[0] == '2')
            lastType_ = "I";
        probeRestart();
    });
}

void TMFtp::probeRestart() {
    sendCommand("REST 100", [this](const std::string& reply) {
        canResume_ = !reply.empty() && reply[0] == '3';
        if (!canResume_) {
            raiseInfo(kInfoCannotResume);
            enterInitialDirectory();
            return;
        }
        raiseInfo(kInfoCanResume);
        sendCommand("REST 0", [this](const std::string&) { enterInitialDirectory(); });
    });
}

void TMFtp::enterInitialDirectory() {
    if (InitialDirectory.empty()) {
        askWorkingDirectory(true);
        return;
    }
    if (hasLineBreakOrNul(InitialDirectory)) {
        askWorkingDirectory(true); // the default directory, as after a refused CWD
        return;
    }
    sendCommand("CWD " + InitialDirectory, [this](const std::string& reply) {
        if (!reply.empty() && reply[0] == '2')
            currentDirectory_ = quotedPath(reply);
        if (currentDirectory_.empty())
            askWorkingDirectory(true);
        else
            loginComplete();
    });
}

// PWD; during login a refusal ends the connection, after a CWD it is an unexpected reply.
void TMFtp::askWorkingDirectory(bool duringLogin) {
    sendCommand("PWD", [this, duringLogin](const std::string& reply) {
        const bool accepted = !reply.empty() && reply[0] == '2';
        if (accepted) {
            currentDirectory_ = quotedPath(reply);
            if (ServerType == TMFtpServerType::ftpstNetTerm || ServerType == TMFtpServerType::ftpstServU)
                currentDirectory_ = withoutDrivePrefix(currentDirectory_);
        }
        if (duringLogin) {
            if (!accepted)
                endConnection(kErrUnexpectedReply, reply);
            else
                loginComplete();
            return;
        }
        if (!accepted)
            raiseError(kErrUnexpectedReply, reply);
        finishOperation();
    });
}

void TMFtp::loginComplete() {
    loggedIn_ = true;
    raiseInfo(kInfoLoggedIn, "Logged in");
    finishOperation();
}

} // namespace velmora::ftp
