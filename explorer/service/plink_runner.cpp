#include "explorer/service/plink_runner.hpp"

#include <QProcessEnvironment>

namespace velmora::explorer {

namespace {

// A line longer than this is delivered in pieces: output without line breaks cannot grow without bound.
constexpr qsizetype kLongestLine = 64 * 1024;
constexpr qsizetype kLinesKeptForErrors = 5;

} // namespace

TPLinkConnection::TPLinkConnection(std::filesystem::path plinkProgram, QObject* parent)
    : QObject(parent), plink_(std::move(plinkProgram)) {
    killTimer_.setSingleShot(true);
    connect(&killTimer_, &QTimer::timeout, this, [this] {
        if (process_)
            process_->kill();
    });
}

TPLinkConnection::~TPLinkConnection() {
    if (process_) {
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
    aborted_ = false;
    output_ = {};
    lastLines_.clear();
    process_ = std::make_unique<QProcess>();
    QStringList list;
    for (const std::string& argument : arguments)
        list << QString::fromStdString(argument);
    process_->setProgram(QString::fromStdString(plink_.string()));
    process_->setArguments(list);
    process_->setWorkingDirectory(QString::fromStdString(plink_.parent_path().string()));
    process_->setProcessChannelMode(QProcess::MergedChannels);
    process_->setStandardInputFile(QProcess::nullDevice());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("VELMORA_PASSWORD");
    if (!Settings.useKeyFile && !Settings.password.empty())
        environment.insert("VELMORA_PASSWORD", QString::fromStdString(Settings.password));
    process_->setProcessEnvironment(environment);
    connect(process_.get(), &QProcess::readyReadStandardOutput, this, &TPLinkConnection::readOutput);
    connect(process_.get(), &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            finish("Unable to run " + QString::fromStdString(plink_.string()) + ": " +
                   process_->errorString());
    });
    connect(process_.get(), &QProcess::finished, this, [this](int exitCode, QProcess::ExitStatus status) {
        readOutput();
        deliverLines(true);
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

void TPLinkConnection::abort() {
    if (!process_ || aborted_)
        return;
    aborted_ = true;
    emit OnMessage("Operation aborted");
    process_->terminate();
    killTimer_.start(abortGrace_);
}

void TPLinkConnection::readOutput() {
    if (!process_)
        return;
    output_.add(process_->readAllStandardOutput());
    deliverLines(false);
}

std::optional<QString> OutputLines::next(bool atEnd) {
    qsizetype end = pending_.indexOf('\n');
    if (end < 0 && pending_.size() > kLongestLine)
        end = kLongestLine;
    if (end < 0 && atEnd && !pending_.isEmpty())
        end = pending_.size();
    if (end < 0)
        return std::nullopt;
    QByteArray line = pending_.left(end);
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
        if (!process_)
            return;
    }
}

void TPLinkConnection::finish(const QString& error) {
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
