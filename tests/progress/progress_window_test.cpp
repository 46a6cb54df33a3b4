// The progress window on its own: what it shows for the messages of a job, what it sends, when it
// ends; and the program: its command line, its announcement, its end.

#include "platform/process.hpp"
#include "progress/progress_window.hpp"
#include "protocol/catalogue.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

namespace velmora::progress {
namespace {

using namespace protocol;
using platform::WindowMessage;

// Builds a message that carries numbers only, with empty text; lParam defaults to 0 for messages
// that need just wParam.
WindowMessage plain(std::uint32_t id, std::int64_t wParam, std::int64_t lParam = 0) {
    return {id, wParam, lParam, 0, {}};
}
// A string travels as WM_COPYDATA with the protocol id in wParam, the form that receiveMessage
// reads in the protocol tests.
WindowMessage relayed(std::uint32_t id, const std::string& text) {
    return {WM_COPYDATA, id, 0, 0, text};
}

// Returns a marker instead of dereferencing null, so a missing label fails the comparison with a
// readable value.
QString textOf(QWidget& window, const char* name) {
    auto* label = window.findChild<QLabel*>(name);
    return label ? label->text() : QString("(no %1)").arg(name);
}

// Collects what the window sends instead of delivering it; serviceThere is what every send reports
// back, so false imitates a service that has gone.
struct Recorded {
    std::vector<WindowMessage> sent;
    bool serviceThere = true;
};

// The arguments give job kind "Download", service handle 4242, client id 77 and the mode, and 999
// is the window's own handle. The lambda captures recorded by reference, so recorded must outlive
// the window; each test declares it before the window for that reason.
std::unique_ptr<ProgressWindow> window(Recorded& recorded, StartMode mode = StartMode::Normal) {
    Arguments arguments{"Download", 4242, 77, mode};
    auto made = std::make_unique<ProgressWindow>(arguments, 999, [&recorded](const WindowMessage& message) {
        recorded.sent.push_back(message);
        return recorded.serviceThere;
    });
    // A short close delay lets the tests see finished soon after a clean end.
    made->setCloseDelay(10);
    return made;
}

// Valid lines have a kind of Download, Upload or Delete, a handle from 1 to 2147483647 and a mode
// from 0 to 2. Zero, a negative number, trailing letters, 2^31, an unknown kind, mode 3 and
// missing arguments are all refused.
TEST(ProgressArguments, TheCommandLine) {
    const struct {
        std::vector<std::string> arguments;
        bool valid;
    } cases[] = {
        {{"progress", "Download", "123", "77", "1"}, true},
        {{"progress", "Upload", "1", "0", "2"}, true},
        {{"progress", "Delete", "2147483647", "5", "0"}, true},
        {{"progress", "Download", "0", "77", "1"}, false},
        {{"progress", "Download", "-5", "77", "1"}, false},
        {{"progress", "Download", "12x", "77", "1"}, false},
        {{"progress", "Download", "2147483648", "77", "1"}, false},
        {{"progress", "Copy", "123", "77", "1"}, false},
        {{"progress", "Download", "123", "77", "3"}, false},
        {{"progress", "Download", "123", "77"}, false},
        {{"progress"}, false},
    };
    for (const auto& c : cases) {
        std::string error;
        const auto parsed = parseArguments(c.arguments, error);
        EXPECT_EQ(parsed.has_value(), c.valid) << c.arguments.size();
        // A valid line must leave error empty, and every refused one must fill it.
        EXPECT_EQ(error.empty(), c.valid) << error;
    }
}

TEST(ProgressWindow, AnnouncesItselfOnceWithItsHandle) {
    Recorded recorded;
    auto shown = window(recorded);
    // The second call must send nothing.
    shown->announce();
    shown->announce();
    ASSERT_EQ(recorded.sent.size(), 1u);
    EXPECT_EQ(recorded.sent[0].id, WM_PROGRESS_APPLIES);
    // The announcement carries the window's handle in wParam and the client id in lParam.
    EXPECT_EQ(recorded.sent[0].wParam, 999);
    EXPECT_EQ(recorded.sent[0].lParam, 77);
    EXPECT_EQ(shown->objectName(), "frmProgress");
}

TEST(ProgressWindow, ShowsTheFiguresOfATwoFileDownload) {
    Recorded recorded;
    // Expanded mode shows the details panel from the start; this is checked below.
    auto shown = window(recorded, StartMode::Expanded);
    shown->show();
    // The client handle travels in lParam; every stats message below carries the same 5555.
    shown->handleMessage(plain(WM_CLIENT_HANDLE, 0, 5555));
    // 6e9 bytes does not fit in 32 bits, so this also checks that 64-bit values survive.
    shown->handleMessage(plain(WM_SSH_SIZE_TOTAL, 6'000'000'000LL));
    shown->handleMessage(relayed(WM_STATS_CHAR_DIR, "/pub/big"));
    shown->handleMessage(relayed(WM_STATS_CHAR, "one.bin"));
    shown->handleMessage(plain(WM_SEND_FILENAME, 1, 2));
    shown->handleMessage(plain(WM_STATS_SIZE, 4'000'000'000LL, 5555));
    shown->handleMessage(plain(WM_STATS_DONE, 4'000'000'000LL, 5555));
    shown->handleMessage(plain(WM_STATS_PERCENT, 100, 5555));
    shown->handleMessage(relayed(WM_STATS_CHAR, "two.bin"));
    shown->handleMessage(plain(WM_SEND_FILENAME, 2, 2));
    shown->handleMessage(plain(WM_STATS_SIZE, 2'000'000'000LL, 5555));
    shown->handleMessage(plain(WM_STATS_DONE, 1'000'000'000LL, 5555));
    // 150 must show as 100.
    shown->handleMessage(plain(WM_STATS_PERCENT, 150, 5555)); // clamped
    shown->handleMessage(plain(WM_STATS_RATEBS, 1024 * 1024, 5555));
    shown->handleMessage(plain(WM_STATS_ETA, 125, 5555));
    shown->handleMessage(plain(WM_STATS_ELAPSED, 3, 5555));
    EXPECT_EQ(textOf(*shown, "lblFile"), "two.bin");
    EXPECT_EQ(textOf(*shown, "lblFolder"), "/pub/big");
    EXPECT_EQ(textOf(*shown, "lblFileCount"), "File 2 of 2");
    EXPECT_EQ(shown->findChild<QProgressBar*>("pbFile")->value(), 100);
    // Done is 4e9 for the first file plus 1e9 for the second, 5e9 of 6e9, which is 83.3 and shows
    // as 83.
    EXPECT_EQ(shown->findChild<QProgressBar*>("pbTotal")->value(), 83) << "5 of 6 GB";
    // The units are powers of 1024: 5e9 / 2^30 = 4.66 gives 4.7 GB, and 6e9 / 2^30 = 5.59 gives
    // 5.6 GB.
    EXPECT_TRUE(textOf(*shown, "lblBytes").contains("job 4.7 GB of 5.6 GB"))
        << textOf(*shown, "lblBytes").toStdString();
    // 1048576 bytes a second is exactly 1.0 MB/s.
    EXPECT_EQ(textOf(*shown, "lblRate"), "1.0 MB/s");
    // Times show as minutes:seconds, so 125 s becomes 2:05 and 3 s becomes 0:03.
    EXPECT_EQ(textOf(*shown, "lblEstimate"), "2:05");
    EXPECT_EQ(textOf(*shown, "lblElapsed"), "0:03");
    EXPECT_TRUE(shown->findChild<QWidget*>("pnlDetails")->isVisible()) << "expanded mode";
    shown->handleMessage(plain(WM_STATS_RATEBS, 0, 5555));
    // A zero rate replaces the estimate with a dash.
    EXPECT_EQ(textOf(*shown, "lblEstimate"), QString("\u2014")) << "no rate, no estimate";
    EXPECT_TRUE(recorded.sent.empty()) << "it only listens";
}

TEST(ProgressWindow, AbortAsksTheServiceAndNeverAProcess) {
    Recorded recorded;
    auto shown = window(recorded);
    shown->show();
    // A client handle of 0 means no process is known, yet the abort must still go to the service.
    shown->handleMessage(plain(WM_CLIENT_HANDLE, 0, 0)); // attached before the client ran
    QTest::mouseClick(shown->findChild<QPushButton*>("btnAbort"), Qt::LeftButton);
    ASSERT_EQ(recorded.sent.size(), 1u);
    EXPECT_EQ(recorded.sent[0].id, WM_USER_ABORT_NOTIFY);
    // lParam is the client id 77 from the arguments.
    EXPECT_EQ(recorded.sent[0].lParam, 77);
    EXPECT_EQ(textOf(*shown, "lblStatus"), "Aborting...");
    QSignalSpy finished(shown.get(), &ProgressWindow::finished);
    // The service confirms the abort with this message, which turns the status to Aborted and
    // leads to finished.
    shown->handleMessage(plain(WM_SSH_ABORT_PROCESS, 0));
    EXPECT_EQ(textOf(*shown, "lblStatus"), "Aborted");
    // wait runs the event loop for up to 2 s, so the close-delay timer can fire.
    EXPECT_TRUE(finished.wait(2000));
}

// Escape stands for the Abort button once the user confirms: the same message, else nothing at all.
TEST(ProgressWindow, EscapeAbortsAfterAConfirmation) {
    // The abort message the button sends serves as the reference; a confirmed Escape must produce
    // the same fields.
    Recorded byButton;
    auto clicked = window(byButton);
    clicked->show();
    QTest::mouseClick(clicked->findChild<QPushButton*>("btnAbort"), Qt::LeftButton);
    ASSERT_EQ(byButton.sent.size(), 1u);
    const WindowMessage& abortMessage = byButton.sent[0];

    // Only a Yes answer aborts. No, Escape inside the question, and the job ending first must all
    // send nothing.
    const struct {
        const char* what;
        std::function<void(ProgressWindow&, QMessageBox&)> answer;
        bool aborts;
    } cases[] = {
        {"confirmed",
         [](ProgressWindow&, QMessageBox& box) {
             QTest::mouseClick(box.button(QMessageBox::Yes), Qt::LeftButton);
         },
         true},
        {"declined",
         [](ProgressWindow&, QMessageBox& box) {
             QTest::mouseClick(box.button(QMessageBox::No), Qt::LeftButton);
         },
         false},
        {"Escape in the question",
         [](ProgressWindow&, QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); }, false},
        {"the job ended before the answer",
         [](ProgressWindow& shown, QMessageBox&) { shown.handleMessage(plain(WM_STD_ERR_CHAR, 0)); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Recorded recorded;
        auto shown = window(recorded);
        shown->show();
        QTest::keyClick(shown.get(), Qt::Key_Escape);
        // QPointer turns null once the box is deleted, which the check after the answer depends
        // on.
        QPointer<QMessageBox> box = shown->findChild<QMessageBox*>("dlgConfirmAbort");
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->isVisible());
        EXPECT_TRUE(recorded.sent.empty()) << "nothing before the answer";
        // A second Escape while the question is open must not open another one.
        QTest::keyClick(shown.get(), Qt::Key_Escape);
        EXPECT_EQ(shown->findChildren<QMessageBox*>().size(), 1) << "one question at a time";
        c.answer(*shown, *box);
        // Dispatching the posted DeferredDelete events carries out any pending deleteLater, so a
        // box that was scheduled for deletion is gone before the check.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(box.isNull()) << "the question goes with its answer";
        if (c.aborts) {
            // Field by field, the message equals the one the Abort button sent.
            ASSERT_EQ(recorded.sent.size(), 1u);
            EXPECT_EQ(recorded.sent[0].id, abortMessage.id);
            EXPECT_EQ(recorded.sent[0].wParam, abortMessage.wParam);
            EXPECT_EQ(recorded.sent[0].lParam, abortMessage.lParam);
            EXPECT_EQ(recorded.sent[0].text, abortMessage.text);
            EXPECT_EQ(textOf(*shown, "lblStatus"), "Aborting...");
        } else {
            EXPECT_TRUE(recorded.sent.empty());
            EXPECT_NE(textOf(*shown, "lblStatus"), "Aborting...");
        }
    }
}

// There are three ways to end: a clean end, an end after errors, and a service that has gone.
TEST(ProgressWindow, HowTheJobEnds) {
    {
        SCOPED_TRACE("a clean end closes the window");
        Recorded recorded;
        auto shown = window(recorded);
        QSignalSpy finished(shown.get(), &ProgressWindow::finished);
        // An error count of 0, followed by WM_STD_ERR_CHAR with 0, marks the job as over; the
        // window need not even be shown.
        shown->handleMessage(plain(WM_RET_ERR_CNT, 0));
        shown->handleMessage(plain(WM_STD_ERR_CHAR, 0));
        EXPECT_TRUE(shown->jobOver());
        EXPECT_TRUE(finished.wait(2000));
    }
    {
        SCOPED_TRACE("after errors it stays until the user closes it");
        Recorded recorded;
        auto shown = window(recorded);
        shown->show();
        QSignalSpy finished(shown.get(), &ProgressWindow::finished);
        // A nonzero error count keeps the window open and turns the Abort button into Close.
        shown->handleMessage(plain(WM_STD_ERR_CHAR, 1));
        shown->handleMessage(plain(WM_RET_ERR_CNT, 1));
        shown->handleMessage(plain(WM_STD_ERR_CHAR, 0));
        EXPECT_EQ(textOf(*shown, "lblStatus"), "Finished with errors");
        // Nothing may finish within 200 ms while the user has not closed the window.
        EXPECT_FALSE(finished.wait(200));
        auto* close = shown->findChild<QPushButton*>("btnAbort");
        EXPECT_EQ(close->text(), "Close");
        // Clicking Close after the end emits finished exactly once.
        QTest::mouseClick(close, Qt::LeftButton);
        EXPECT_EQ(finished.count(), 1);
        EXPECT_TRUE(recorded.sent.empty()) << "closing after the end aborts nothing";
    }
    {
        SCOPED_TRACE("a service that has gone ends the window");
        Recorded recorded;
        // Every send now reports failure.
        recorded.serviceThere = false;
        auto shown = window(recorded);
        QSignalSpy finished(shown.get(), &ProgressWindow::finished);
        // The failed announcement alone ends the job.
        shown->announce();
        EXPECT_TRUE(shown->jobOver());
        EXPECT_TRUE(finished.wait(2000));
    }
}

TEST(ProgressWindow, HidesAndShowsOnRequest) {
    Recorded recorded;
    auto shown = window(recorded);
    shown->show();
    // wParam 0 hides the window and 1 shows it again.
    shown->handleMessage(plain(kShowWindowMessage, 0));
    EXPECT_FALSE(shown->isVisible());
    shown->handleMessage(plain(kShowWindowMessage, 1));
    EXPECT_TRUE(shown->isVisible());
    EXPECT_FALSE(shown->findChild<QWidget*>("pnlDetails")->isVisible())
        << "normal mode starts without details";
    QTest::mouseClick(shown->findChild<QPushButton*>("btnDetails"), Qt::LeftButton);
    EXPECT_TRUE(shown->findChild<QWidget*>("pnlDetails")->isVisible());
}

// The program itself, with this test standing in for the job service.
class ProgressProgram : public ::testing::Test {
protected:
    // Messages reach received only while pumpOnce runs, which is why the tests pump between steps.
    platform::MessageLoop loop;
    std::vector<WindowMessage> received;
    platform::WindowHandle service = 0;

    void SetUp() override {
        // Each message that arrives at the endpoint is appended to received and answered with 0;
        // the endpoint's handle becomes the service handle passed to the program.
        service = loop.openEndpoint([this](platform::WindowHandle, const WindowMessage& message) {
                          received.push_back(message);
                          return std::int64_t{0};
                      })
                      .handle;
        ASSERT_NE(service, 0);
    }
    // Pumps in 20 ms slices until done holds or the time runs out. It returns done() once more, so
    // a success in the last slice still counts.
    bool pumpUntil(const std::function<bool()>& done, int milliseconds = 10000) {
        QElapsedTimer clock;
        clock.start();
        while (!done() && clock.elapsed() < milliseconds)
            loop.pumpOnce(std::chrono::milliseconds(20));
        return done();
    }
    platform::ChildProcess start(std::vector<std::string> arguments) {
        platform::ProcessStart how;
        how.arguments = std::move(arguments);
        // The child gets the offscreen platform so it can make its window without a display.
        how.extraEnvironment = {{"QT_QPA_PLATFORM", "offscreen"}};
        auto started = platform::startProcess(how);
        EXPECT_TRUE(started.child) << started.error;
        return std::move(*started.child);
    }
};

TEST_F(ProgressProgram, AnnouncesItselfAndEndsWithItsJob) {
    // The arguments are the kind, the service handle in decimal, client id 77 and mode 1.
    auto child = start({PROGRESS_PROGRAM, "Download", std::to_string(service), "77", "1"});
    ASSERT_TRUE(pumpUntil([&] { return !received.empty(); }));
    ASSERT_EQ(received[0].id, WM_PROGRESS_APPLIES);
    // The announcement's wParam is the program's own window handle, which the test then sends to.
    const auto window = static_cast<platform::WindowHandle>(received[0].wParam);
    EXPECT_TRUE(loop.endpointExists(window));
    EXPECT_EQ(received[0].lParam, 77);
    EXPECT_TRUE(loop.send(window, plain(WM_CLIENT_HANDLE, 0, 0)).delivered);
    EXPECT_TRUE(loop.send(window, relayed(WM_STATS_CHAR, "file.bin")).delivered);
    // This ends the job, so the program must exit with 0 within 10 s.
    EXPECT_TRUE(loop.send(window, plain(WM_STD_ERR_CHAR, 0)).delivered);
    EXPECT_EQ(child.waitFor(std::chrono::seconds(10)), 0);
    // The program must not send anything besides its announcement.
    EXPECT_EQ(received.size(), 1u) << "announced once, nothing else";
}

TEST_F(ProgressProgram, EndsWhenItsServiceHasGone) {
    auto child = start({PROGRESS_PROGRAM, "Upload", std::to_string(service), "5", "0"});
    ASSERT_TRUE(pumpUntil([&] { return !received.empty(); }));
    // Once the endpoint is closed, the program's sends fail and it must exit with 0.
    loop.closeEndpoint(service);
    EXPECT_EQ(child.waitFor(std::chrono::seconds(10)), 0);
}

TEST_F(ProgressProgram, RefusesABadCommandLine) {
    auto child = start({PROGRESS_PROGRAM, "Download", "not-a-window", "77", "1"});
    // A handle that is not a number gives exit status 2.
    EXPECT_EQ(child.waitFor(std::chrono::seconds(10)), 2);
}

} // namespace
} // namespace velmora::progress

// The platform variable must be set before QApplication is built, and setenv with 0 keeps a value
// that is already set.
int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0); // also when the tests are only listed
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
