/*
 * Runs plink for one remote command at a time and reports through signals. OnBegin is emitted at
 * the start, OnLine for each line of the merged output, OnProgressBytes as bytes arrive, and OnEnd
 * with an empty text on success or the reason otherwise. A run goes from run through readOutput
 * and deliverLines while data arrives, then to the finished handler and finish, which drops
 * process_ and emits OnEnd. abort, readOutput, deliverLines and finish all check process_ to tell
 * whether a run is still going. runAndWait wraps run in a nested event loop with a time limit,
 * abort stops the child with a grace period before killing it, and openTerminal starts putty
 * detached with the same login options.
 */
#include "explorer/service/plink_runner.hpp"

#include <QEventLoop>
#include <QPointer>
#include <QProcessEnvironment>

namespace velmora::explorer {

namespace {

// A line longer than this is delivered in pieces: output without line breaks cannot grow without bound.
constexpr qsizetype kLongestLine = 64 * 1024;
// The last five lines are kept so that a failed command can name its cause.
constexpr qsizetype kLinesKeptForErrors = 5;

} // namespace

QStringList argumentList(const std::vector<std::string>& arguments) {
    QStringList list;
    for (const std::string& argument : arguments)
        list << QString::fromStdString(argument);
    return list;
}

QProcessEnvironment childEnvironment(const PlinkSettings& settings) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // An inherited VELMORA_PASSWORD is removed first, so the child sees one only when these
    // settings supply it.
    environment.remove("VELMORA_PASSWORD");
    if (!settings.useKeyFile && !settings.password.empty())
        environment.insert("VELMORA_PASSWORD", QString::fromStdString(settings.password));
    return environment;
}

TPLinkConnection::TPLinkConnection(std::filesystem::path plinkProgram, QObject* parent)
    : QObject(parent), plink_(std::move(plinkProgram)) {
    killTimer_.setSingleShot(true);
    // abort arms this timer, and it acts only if the process is still there when the grace period
    // runs out.
    connect(&killTimer_, &QTimer::timeout, this, [this] {
        if (process_)
            process_->kill();
    });
}

TPLinkConnection::~TPLinkConnection() {
    if (process_) {
        // Disconnecting first keeps the finished handler from calling back into an object that is
        // being destroyed.
        process_->disconnect(this);
        process_->kill();
        process_->waitForFinished(2000);
    }
}

bool TPLinkConnection::run(const RemoteCommand& command) {
    if (busy()) {
        emit OnMessage(busyText());
        return false;
    }
    if (!command.error.empty()) {
        emit OnMessage("! " + QString::fromStdString(command.error));
        return false;
    }
    const std::vector<std::string> arguments = plinkBatchArguments(Settings, command.text);
    emit OnMessage("[SERVICE] PLINK");
    emit OnMessage("[CMDLINE] " + QString::fromStdString(plinkDisplayText(Settings, arguments)));
    emit OnBegin();
    // The state of the previous run is reset before the new process exists.
    aborted_ = false;
    exitStatus_ = -1;
    bytesRead_ = 0;
    output_ = {};
    lastLines_.clear();
    process_ = std::make_unique<QProcess>();
    process_->setProgram(QString::fromStdString(plink_.string()));
    process_->setArguments(argumentList(arguments));
    process_->setWorkingDirectory(QString::fromStdString(plink_.parent_path().string()));
    // Merged channels put plink's error messages into the same lines as its output, so they reach
    // OnLine and lastLines_.
    process_->setProcessChannelMode(QProcess::MergedChannels);
    // With input from the null device, plink never waits on a terminal for an answer.
    process_->setStandardInputFile(QProcess::nullDevice());
    process_->setProcessEnvironment(childEnvironment(Settings));
    connect(process_.get(), &QProcess::readyReadStandardOutput, this, &TPLinkConnection::readOutput);
    connect(process_.get(), &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        // Only a failed start ends the run here, since a process that failed to start emits no
        // finished signal.
        if (error == QProcess::FailedToStart)
            finish("Unable to run " + QString::fromStdString(plink_.string()) + ": " +
                   process_->errorString());
    });
    connect(process_.get(), &QProcess::finished, this, [this](int exitCode, QProcess::ExitStatus status) {
        // Reads whatever is left and flushes a last line without a line break before the outcome
        // is judged.
        readOutput();
        deliverLines(true);
        if (status == QProcess::NormalExit)
            exitStatus_ = exitCode;
        // An abort is checked first, so a stopped command reports "Operation aborted" rather than
        // its exit status; exit 2 with last lines "a" and "b" gives "The command failed (exit
        // status 2): a / b".
        if (aborted_)
            finish("Operation aborted");
        else if (status != QProcess::NormalExit)
            finish("plink ended unexpectedly");
        else if (exitCode != 0)
            finish(QString("The command failed (exit status %1)").arg(exitCode) +
                   (lastLines_.isEmpty() ? QString() : ": " + lastLines_.join(" / ")));
        else
            finish({});
    });
    process_->start();
    return true;
}

PlinkWaitResult TPLinkConnection::runAndWait(const RemoteCommand& command, std::chrono::milliseconds limit) {
    PlinkWaitResult result;
    if (busy() || !command.error.empty()) {
        result.error = busy() ? busyText().mid(2) : QString::fromStdString(command.error);
        emit OnMessage("! " + result.error);
        return result;
    }
    QEventLoop wait;
    bool ended = false;
    bool timedOut = false;
    // These lambdas take &wait as their context, so they are disconnected once wait goes out of
    // scope.
    connect(this, &TPLinkConnection::OnLine, &wait, [&](const QString& line) { result.lines << line; });
    connect(this, &TPLinkConnection::OnEnd, &wait, [&](const QString& error) {
        ended = true;
        result.error = error;
        wait.quit();
    });
    // If the runner is destroyed inside the loop, the loop quits and alive is null afterwards.
    connect(this, &QObject::destroyed, &wait, &QEventLoop::quit);
    const QPointer<TPLinkConnection> alive(this);
    // The timer lives on wait, so it cannot fire after this call returns; on a time-out it aborts,
    // and the run then ends through OnEnd as usual.
    QTimer::singleShot(limit, &wait, [&] {
        timedOut = true;
        if (alive)
            abort();
    });
    emit OnWaitBegins();
    // ended covers a run that already finished inside run(), where exec would wait for an OnEnd
    // that has already gone.
    if (run(command) && !ended)
        wait.exec(QEventLoop::ExcludeUserInputEvents);
    // When the runner was destroyed during the wait, none of its members may be touched.
    if (!alive) {
        result.error = "The plink runner went away";
        return result;
    }
    emit OnWaitEnds();
    result.exitStatus = exitStatus_;
    if (timedOut)
        result.error =
            QString("The command did not end within %1 s and was stopped").arg(limit.count() / 1000.0);
    return result;
}

bool TPLinkConnection::openTerminal(const std::string& startCommand) {
    std::string error;
    const std::vector<std::string> arguments = puttyArguments(Settings, startCommand, error);
    if (!error.empty()) {
        emit OnMessage("! " + QString::fromStdString(error));
        return false;
    }
    emit OnMessage("Command: " + QString::fromStdString(startCommand));
    // putty is looked for in the folder that holds plink.
    const std::filesystem::path putty = plink_.parent_path() / "putty";
    QProcess terminal;
    terminal.setProgram(QString::fromStdString(putty.string()));
    terminal.setArguments(argumentList(arguments));
    terminal.setWorkingDirectory(QString::fromStdString(putty.parent_path().string()));
    terminal.setStandardInputFile(QProcess::nullDevice());
    terminal.setProcessEnvironment(childEnvironment(Settings));
    // The terminal lives on its own: closing it is the user's business, not ours.
    if (!terminal.startDetached()) {
        emit OnMessage("! Unable to run " + QString::fromStdString(putty.string()) + ": " +
                       terminal.errorString());
        return false;
    }
    return true;
}

bool TPLinkConnection::openTerminalIn(const std::string& folder) {
    // The folder is checked and quoted as a cd command, which putty's shell runs first.
    const RemoteCommand change = changeFolderCommand(folder);
    if (!change.error.empty()) {
        emit OnMessage("! " + QString::fromStdString(change.error));
        return false;
    }
    return openTerminal(change.text);
}

void TPLinkConnection::abort() {
    // A second abort, or an abort with no run, does nothing.
    if (!process_ || aborted_)
        return;
    aborted_ = true;
    emit OnMessage("Operation aborted");
    // terminate asks the process to stop, and the kill timer kills it if it is still running after
    // abortGrace_.
    process_->terminate();
    killTimer_.start(abortGrace_);
}

void TPLinkConnection::readOutput() {
    if (!process_)
        return;
    const QByteArray bytes = process_->readAllStandardOutput();
    if (bytes.isEmpty())
        return;
    // bytesRead_ counts the raw bytes of the whole run, whole lines and partial lines alike.
    bytesRead_ += bytes.size();
    emit OnProgressBytes(bytesRead_);
    output_.add(bytes);
    deliverLines(false);
}

std::optional<QString> OutputLines::next(bool atEnd) {
    qsizetype end = pending_.indexOf('\n');
    // Without a line break, pending data longer than 64 KiB is cut at that size.
    if (end < 0 && pending_.size() > kLongestLine)
        end = kLongestLine;
    // Once output has ended, whatever remains without a line break becomes the last line.
    if (end < 0 && atEnd && !pending_.isEmpty())
        end = pending_.size();
    if (end < 0)
        return std::nullopt;
    QByteArray line = pending_.left(end);
    // The line break goes with its line, while a cut long line leaves its following bytes pending;
    // "ab\r\ncd" gives "ab" and leaves "cd".
    pending_.remove(0, end < pending_.size() && pending_[end] == '\n' ? end + 1 : end);
    if (line.endsWith('\r'))
        line.chop(1);
    return QString::fromUtf8(line);
}

void TPLinkConnection::deliverLines(bool atEnd) {
    while (const auto line = output_.next(atEnd)) {
        const QString& text = *line;
        lastLines_.append(text);
        if (lastLines_.size() > kLinesKeptForErrors)
            lastLines_.removeFirst();
        emit OnLine(text);
        // A slot of OnLine can let the run end, and once process_ is gone no more lines go out.
        if (!process_)
            return;
    }
}

void TPLinkConnection::finish(const QString& error) {
    // A run that has already finished is not finished again, so OnEnd is emitted once per run.
    if (!process_)
        return;
    killTimer_.stop();
    // The process object goes once its own signal has returned.
    process_.release()->deleteLater();
    if (!error.isEmpty())
        emit OnMessage("! " + error);
    emit OnEnd(error);
}

} // namespace velmora::explorer
