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
