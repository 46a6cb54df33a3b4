#pragma once

#include "explorer/service/plink_commands.hpp"

#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::explorer {

// Cuts a program's output into lines (LF, a CR before it dropped). A line longer than the limit is
// given in pieces, so output without line breaks cannot grow without bound.
class OutputLines {
public:
    void add(const QByteArray& bytes) { pending_ += bytes; }
    // The next complete line; with `atEnd` also what is left without a line break.
    std::optional<QString> next(bool atEnd = false);

private:
    QByteArray pending_;
};

// The end of a command that the caller waited for.
// The arguments of a plink or putty start as Qt takes them.
QStringList argumentList(const std::vector<std::string>& arguments);
// Ours, with the password only where plink or putty logs in with it.
QProcessEnvironment childEnvironment(const PlinkSettings& settings);

struct PlinkWaitResult {
    QString error;       // empty when the command succeeded
    int exitStatus = -1; // plink's, when it ended by itself
    QStringList lines;   // everything it wrote, standard output and error together
};

// Runs one remote command at a time through plink, as a child of its own, and reports its output
// line by line. A busy runner refuses the next command and leaves the running one alone. The
// command's exit status decides: a failed command is a failure, never "done".
class TPLinkConnection : public QObject {
    Q_OBJECT
public:
    explicit TPLinkConnection(std::filesystem::path plinkProgram, QObject* parent = nullptr);
    ~TPLinkConnection() override;

    PlinkSettings Settings;

    bool busy() const { return process_ != nullptr; }
    // Starts the command; false (with OnMessage telling why) when the runner is busy or the command
    // cannot be built. The end is told by OnEnd, also when plink cannot start.
    [[nodiscard]] bool run(const RemoteCommand& command);
    // Runs the command and waits for its end in an event loop of its own that leaves the user's input
    // waiting (OnWaitBegins and OnWaitEnds let the window show the busy pointer). The wait is
    // bounded: abort() or `limit` ends the command.
    PlinkWaitResult runAndWait(const RemoteCommand& command, std::chrono::milliseconds limit);
    // Ends the running command: TERM, then KILL after the grace.
    void abort();

    // A terminal window on the server (our putty, which opens the user's terminal with a plink
    // session), its shell running `startCommand` first; it is not waited for. false, with OnMessage
    // telling why, when it cannot be started.
    bool openTerminal(const std::string& startCommand);
    // The same, in `folder` of the server.
    bool openTerminalIn(const std::string& folder);
    void setAbortGrace(std::chrono::milliseconds grace) { abortGrace_ = grace; }

    static QString busyText() { return "! Connection is busy, please wait or abort"; }

signals:
    void OnMessage(const QString& text);
    void OnBegin();
    void OnLine(const QString& line);
    // All bytes read from the running command so far.
    void OnProgressBytes(qint64 total);
    void OnWaitBegins();
    void OnWaitEnds();
    // `error` is empty when the command succeeded.
    void OnEnd(const QString& error);

private:
    void readOutput();
    void finish(const QString& error);
    void deliverLines(bool atEnd);

    std::filesystem::path plink_;
    std::unique_ptr<QProcess> process_;
    OutputLines output_;
    QStringList lastLines_;
    bool aborted_ = false;
    int exitStatus_ = -1;
    qint64 bytesRead_ = 0;
    QTimer killTimer_;
    std::chrono::milliseconds abortGrace_{2000};
};

} // namespace velmora::explorer
