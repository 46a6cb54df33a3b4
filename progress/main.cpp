// The progress window of one job of the explorer:
//   progress Upload|Download|Delete SERVICE_WINDOW CLIENT_ID MODE
#include "platform/endpoint.hpp"
#include "platform/folders.hpp"
#include "platform/registry.hpp"
#include "progress/progress_window.hpp"

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <chrono>
#include <cstdio>

using namespace velmora;

namespace {

// "Progress always on top", kept by the explorer's settings; on by default.
bool stayOnTop() {
    // Failing to open the settings store counts as the default, on top.
    platform::RegistryStore registry;
    if (!registry.open(platform::registryPath()).ok())
        return true;
    return registry.readBool("\\Software\\Brastel\\Quorvex\\UI", "ProgressOnTop", true);
}

} // namespace

int main(int argc, char** argv) {
    // Parsing comes before QApplication, so a bad command line exits with status 2 without
    // starting the GUI.
    const std::vector<std::string> arguments(argv, argv + argc);
    std::string error;
    const auto parsed = progress::parseArguments(arguments, error);
    if (!parsed) {
        std::fprintf(stderr, "progress: %s\n", error.c_str());
        return 2;
    }
    QApplication application(argc, argv);
    QGuiApplication::setDesktopFileName("pellumo");

    platform::MessageLoop loop;
    // Stays null until the widget is built, and the endpoint callback drops any message meanwhile.
    progress::ProgressWindow* window = nullptr;
    const platform::OpenResult opened =
        loop.openEndpoint([&](platform::WindowHandle, const platform::WindowMessage& message) {
            if (window)
                window->handleMessage(message);
            return std::int64_t{0};
        });
    // A handle of 0 means no endpoint: its error text is printed and the program exits with 1.
    if (opened.handle == 0) {
        std::fprintf(stderr, "progress: %s\n", opened.error.c_str());
        return 1;
    }
    const platform::WindowHandle service = parsed->service;
    progress::ProgressWindow shown(*parsed, opened.handle, [&](const platform::WindowMessage& message) {
        // Each send waits at most ten seconds, and an undelivered message counts as a failure.
        return loop.send(service, message, std::chrono::seconds(10)).delivered;
    });
    window = &shown;
    if (stayOnTop())
        shown.setWindowFlag(Qt::WindowStaysOnTopHint);

    QSocketNotifier notifier(loop.pollFd(), QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        // Each readiness signal drains every pending message with zero wait, so one wake-up
        // handles a burst.
        while (loop.pumpOnce(std::chrono::milliseconds(0))) {
        }
    });
    QTimer watch;
    // Once a second the service's endpoint is checked; when it has gone, the window ends its job.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!loop.endpointExists(service))
            shown.serviceGone();
    });
    watch.start(1000);
    // The status carried by finished becomes the value exec returns.
    QObject::connect(&shown, &progress::ProgressWindow::finished, &application, &QApplication::exit);

    if (parsed->mode == progress::StartMode::Minimized)
        shown.showMinimized();
    else
        shown.show();
    shown.announce();
    return application.exec();
}
