#pragma once

#include "explorer/service/plink_runner.hpp"

#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::explorer {

// One line of "ls -l".
struct TFileObject {
    std::string line;
    int kind = 3; // 0 directory, 1 file, 2 link, 3 other
    std::string permissions;
    std::int64_t linkCount = 0;
    std::string owner;
    std::string group;
    std::int64_t size = 0;
    std::string date; // as listed
    std::string name;
};

// An "ls -l --quoting-style=shell-escape-always" line as an entry; nothing for a line that is none
// ("total 12", a blank line, a line without a quoted name).
std::optional<TFileObject> parseListingLine(const std::string& line);
// The name a shell word stands for: '...', "..." (ls's form for a name with a single quote),
// $'...' with backslash escapes, and runs of them; `end` is set to where the word ended.
std::string decodeShellWord(const std::string& text, std::size_t start, std::size_t& end);

// The entries of one folder, sortable by column: 0 name, 1 permissions, 2 owner, 3 group (letter
// case ignored), 4 size (as a number), 5 date (as listed).
class TFileList {
public:
    void clear() { entries_.clear(); }
    void add(TFileObject entry) { entries_.push_back(std::move(entry)); }
    std::size_t count() const { return entries_.size(); }
    const TFileObject& at(std::size_t index) const { return entries_.at(index); }
    const std::vector<TFileObject>& entries() const { return entries_; }
    void sort(int column, bool ascending);

private:
    std::vector<TFileObject> entries_;
};

// One interactive plink session that runs the commands written into it.
class TPLinkTunnel : public QObject {
    Q_OBJECT
public:
    explicit TPLinkTunnel(std::filesystem::path plinkProgram, QObject* parent = nullptr);
    ~TPLinkTunnel() override;

    PlinkSettings Settings;

    // Starts the session unless one is active; false when plink cannot start.
    bool open();
    bool isActive() const;
    // Writes one command line; only while active. Clears the lines of the last command.
    bool send(const std::string& command);
    // Ends the session without waiting for it: the process ends in the background.
    void close();
    const QStringList& lines() const { return lines_; }

    // How long a closed session may take to end on its own before it is terminated (and killed
    // after twice as long again).
    static constexpr std::chrono::milliseconds kEndGrace{1000};

signals:
    void OnCommandSent(const QString& command);
    void OnLine(const QString& line);
    void OnClosed(const QString& reason);

protected:
    virtual void lineReceived(const QString& line);

private:
    void readOutput();

    std::filesystem::path plink_;
    std::unique_ptr<QProcess> process_;
    OutputLines output_;
    QStringList lines_;
};

// Lists remote folders through a tunnel and changes objects in them; every command ends by
// listing the folder again. Each command ends on a marker of its own, printed after it, and is
// given up after a time limit.
class TDirectoryLister : public TPLinkTunnel {
    Q_OBJECT
public:
    using TPLinkTunnel::TPLinkTunnel;

    // The tunnel, then the root folder.
    bool openLister();
    bool list(const std::string& folder);
    bool makeFolder(const std::string& name, const std::string& folder, const std::string& mode);
    bool removeFolder(const std::string& name, const std::string& folder);
    bool removeFile(const std::string& name, const std::string& folder);
    bool rename(const std::string& oldName, const std::string& newName, const std::string& folder);
    bool changeProperties(const std::string& name, const std::string& folder, const PropertiesChange& change);

    const TFileList& files() const { return files_; }
    bool waiting() const { return marker_.has_value(); }
    void setTimeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }

signals:
    // The folder's entries are in files(); `error` tells why the command before the listing failed.
    void OnListingReady(const QString& error);

protected:
    void lineReceived(const QString& line) override;

private:
    bool run(const RemoteCommand& change, const std::string& folder);

    TFileList files_;
    std::optional<std::string> marker_;
    QString failure_;
    QTimer timer_;
    std::chrono::milliseconds timeout_{30000};
};

} // namespace velmora::explorer
