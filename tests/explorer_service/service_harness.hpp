#pragma once

// What the job-service tests share: a private runtime and data folder for the endpoints, a
// clients folder of links, a recorder of a service's events and a wait that runs the event loop.

#include "explorer/service/connection_service.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace velmora::explorer::testing {

namespace fs = std::filesystem;

// Runs the event loop until `done` or `milliseconds` pass; returns `done()`.
inline bool waitUntil(const std::function<bool()>& done, int milliseconds = 10000) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

inline void pause(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// A folder below /tmp removed at the end; its parents let other users through (the servers' users).
inline fs::path freshFolder(const std::string& prefix) {
    std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data()))
        return {};
    return pattern;
}

// Every event of one service, as text lines in order.
struct EventLog {
    std::vector<std::string> lines;
    std::vector<std::string> errors;
    std::vector<std::string> input;
    int ends = 0;
    int userAborted = 0;
    std::vector<std::string> commands;

    void attach(TConnectionService& service) {
        QObject::connect(&service, &TConnectionService::OnError, [this](const QString& text, qint64) {
            errors.push_back(text.toStdString());
            lines.push_back("error " + text.toStdString());
        });
        QObject::connect(&service, &TConnectionService::OnInput,
                         [this](const QString& text, qint64) { input.push_back(text.toStdString()); });
        QObject::connect(&service, &TConnectionService::OnClientProcess, [this](qint64 value, qint64) {
            if (value == 0)
                ++ends;
            lines.push_back("client " + std::to_string(value == 0 ? 0 : 1));
        });
        QObject::connect(&service, &TConnectionService::OnUserAborted, [this](qint64) { ++userAborted; });
        QObject::connect(
            &service, &TConnectionService::OnBeforeCommand,
            [this](const QString&, const QString& text) { commands.push_back(text.toStdString()); });
        QObject::connect(&service, &TConnectionService::OnSysMessage, [this](const QString& text, qint64) {
            lines.push_back("sys " + text.toStdString());
        });
    }
};

// The runtime and data folders of the suite, private to this test program; children inherit them.
class PrivateFolders : public ::testing::Environment {
public:
    void SetUp() override {
        root_ = freshFolder("velmora-service-env");
        fs::create_directories(root_ / "run");
        fs::permissions(root_ / "run", fs::perms::owner_all);
        ::setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    }
    void TearDown() override { fs::remove_all(root_); }

private:
    fs::path root_;
};

// The tests' main: a Qt application for the event loop, the private folders around every test.
template <typename Application = QCoreApplication> int runServiceTests(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0); // also when the tests are only listed
    Application application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new PrivateFolders);
    return RUN_ALL_TESTS();
}

} // namespace velmora::explorer::testing
