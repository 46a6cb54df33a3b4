/*
 * Implements the component's commands that take a single reply: CWD, MKD, RMD, DELE, the RNFR/RNTO
 * pair, raw commands and SITE chmod. Each one claims the component, checks its arguments for a
 * line break or NUL, sends, and finishes in the reply callback. Every path past claim() ends in
 * waitUntilDone(), which returns once a reply callback calls finishOperation(), directly or after
 * a follow-up command. A failed argument check calls failOperation() and sends nothing.
 */
#include "ftp/engine/command_text.hpp"
#include "ftp/engine/ftp.hpp"

namespace velmora::ftp {

// Commands answered by one reply (RNFR/RNTO by two), no data connection.

bool TMFtp::checkArgument(const std::string& text) {
    // A line break in the text would end the command early and start another on the control
    // connection.
    if (!hasLineBreakOrNul(text))
        return true;
    failOperation(kErrPermissionDenied, "Line break or NUL in an argument: nothing was sent");
    return false;
}

void TMFtp::runSimpleCommand(int operation, const std::string& command) {
    if (!claim(operation))
        return;
    if (checkArgument(command))
        sendCommand(command, [this](const std::string& reply) {
            // A reply that does not start with 2, or no reply at all, is reported as permission
            // denied; finishOperation() runs either way.
            if (reply.empty() || reply[0] != '2')
                raiseError(kErrPermissionDenied, kAddinfoDenied);
            finishOperation();
        });
    waitUntilDone();
}

void TMFtp::ChangeDirectory(const std::string& path) {
    if (!claim(kOpChangeDirectory))
        return;
    if (checkArgument(path))
        sendCommand("CWD " + path, [this](const std::string& reply) {
            // After a failed CWD the current directory is unknown, so it is cleared.
            if (reply.empty() || reply[0] != '2') {
                currentDirectory_.clear();
                raiseError(kErrPermissionDenied, kAddinfoDenied);
                finishOperation();
                return;
            }
            // A 2xx reply that quotes the new path is taken as the directory; otherwise the
            // working directory is asked for.
            if (reply.find('"') != std::string::npos) {
                currentDirectory_ = quotedPath(reply);
                finishOperation();
                return;
            }
            askWorkingDirectory(false);
        });
    waitUntilDone();
}

void TMFtp::MakeDirectory(const std::string& name) {
    runSimpleCommand(kOpMakeDirectory, "MKD " + name);
}

void TMFtp::RemoveDirectory(const std::string& name) {
    // Checked before claim(), so an empty name is refused without taking the component.
    if (name.empty()) {
        refuse(kOpRemoveDirectory, "No directory name given");
        return;
    }
    runSimpleCommand(kOpRemoveDirectory, "RMD " + name);
}

void TMFtp::DeleteFile(const std::string& name) {
    if (name.empty()) {
        refuse(kOpDeleteFile, "No file name given");
        return;
    }
    runSimpleCommand(kOpDeleteFile, "DELE " + name);
}

void TMFtp::RenameFile(const std::string& oldName, const std::string& newName) {
    // Renaming a name onto itself is refused as having nothing to do.
    if (oldName.empty() || oldName == newName) {
        refuse(kOpRename, "Nothing to rename");
        return;
    }
    if (!claim(kOpRename))
        return;
    if (checkArgument(oldName) && checkArgument(newName))
        sendCommand("RNFR " + oldName, [this, newName](const std::string& reply) {
            // RNFR must get 3xx, meaning the server waits for the new name; any other reply ends
            // the rename.
            if (reply.empty() || reply[0] != '3') {
                raiseError(kErrPermissionDenied, kAddinfoDenied);
                finishOperation();
                return;
            }
            // Sent only after RNFR's 3xx; its own reply must be 2xx.
            sendCommand("Rnto " + newName, [this](const std::string& reply) {
                if (reply.empty() || reply[0] != '2')
                    raiseError(kErrPermissionDenied, kAddinfoDenied);
                finishOperation();
            });
        });
    waitUntilDone();
}

void TMFtp::SendCommand(const std::string& command) {
    if (!claim(kOpCommand))
        return;
    lastType_.clear(); // the command may have changed the type
    // An empty command sends nothing, but it still finishes so that waitUntilDone() returns at
    // once.
    if (command.empty()) {
        finishOperation();
        waitUntilDone();
        return;
    }
    if (checkArgument(command))
        sendCommand(command, [this](const std::string& reply) {
            if (reply.empty() || reply[0] != '2')
                raiseError(kErrPermissionDenied, kAddinfoDenied);
            finishOperation();
        });
    waitUntilDone();
}

// SITE chmod claims the component and waits for its reply like every other command.
void TMFtp::sendChmod(const std::string& mode, const std::string& name) {
    if (!claim(kOpChmod))
        return;
    // Both parts are checked because either could break the single SITE line.
    if (checkArgument(name) && checkArgument(mode))
        sendCommand("SITE chmod " + mode + " " + name, [this](const std::string& reply) {
            // Unlike the other commands, this one hands the server's reply text on with the error.
            if (reply.empty() || reply[0] != '2')
                raiseError(kErrAccessDenied, reply);
            finishOperation();
        });
    waitUntilDone();
}

void TMFtp::ChangePermissions(const std::string& name, const std::string& permissions) {
    // A permission text with no mode is refused before the component is claimed.
    const auto mode = modeFromPermissions(permissions);
    if (!mode) {
        refuse(kOpChmod, "Not a permission text: " + permissions);
        return;
    }
    sendChmod(*mode, name);
}

void TMFtp::ChangeMode(const std::string& name, const std::string& mode) {
    sendChmod(mode, name);
}

} // namespace velmora::ftp
