#pragma once

#include "platform/endpoint.hpp"

#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::progress {

// The explorer hides (0) and shows (1) the windows of its jobs with this message; it is the
// number Windows gives the same request.
inline constexpr std::uint32_t kShowWindowMessage = 24;

enum class StartMode { Normal = 0, Expanded = 1, Minimized = 2 };

// What the command line says: progress <Upload|Download|Delete> <service window> <client ID> <mode>.
struct Arguments {
    QString operation;
    platform::WindowHandle service = 0;
    std::int64_t clientId = 0;
    StartMode mode = StartMode::Normal;
};
// Nothing, with the reason in `error`, when the line is not of that form.
std::optional<Arguments> parseArguments(const std::vector<std::string>& arguments, std::string& error);

// The progress window of one job. It follows the statistics its job service forwards, offers
// Abort (the service ends its own client: this window never ends a process itself), and closes
// when the job has ended or its service has gone.
class ProgressWindow : public QWidget {
    Q_OBJECT
public:
    // `send` delivers a message to the service and says whether it arrived.
    using Send = std::function<bool(const platform::WindowMessage&)>;

    ProgressWindow(Arguments arguments, platform::WindowHandle ownHandle, Send send,
                   QWidget* parent = nullptr);

    // The window's part of a message sent to its endpoint.
    void handleMessage(const platform::WindowMessage& message);
    // WM_PROGRESS_APPLIES to the service, once.
    void announce();
    // Called every second and after a failed send: a service that has gone ends the window.
    void serviceGone();

    bool jobOver() const { return jobOver_; }
    int errorsSeen() const { return errors_; }
    // How long the window stays after a clean end before it closes.
    void setCloseDelay(int milliseconds) { closeDelay_ = milliseconds; }

signals:
    // The window is done: the program ends with this status.
    void finished(int status);

protected:
    void closeEvent(QCloseEvent* event) override;
    // Escape stands for the Abort button; an abort is confirmed first.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void build();
    void abort();
    void confirmAbort();
    void toggleDetails();
    void endJob(const QString& status, bool closeSoon);
    void showFigures();
    QLabel* label(const char* name, const QString& text = {});

    Arguments arguments_;
    platform::WindowHandle ownHandle_;
    Send send_;
    bool announced_ = false;
    bool jobOver_ = false;
    bool abortAsked_ = false;
    int errors_ = 0;
    int closeDelay_ = 1500;

    std::int64_t fileSize_ = 0;
    std::int64_t fileDone_ = 0;
    std::int64_t filePercent_ = 0;
    std::int64_t jobTotal_ = 0;
    std::int64_t jobCompleted_ = 0; // bytes of the files finished before the current one
    std::int64_t rate_ = 0;
    std::int64_t eta_ = 0;
    std::int64_t elapsed_ = 0;
    std::int64_t fileOrdinal_ = 0;
    std::int64_t fileTotal_ = 0;
    std::int64_t foldersTotal_ = 0;
    std::int64_t foldersCreated_ = 0;
    QString currentFile_;

    QLabel* operation_ = nullptr;
    QLabel* file_ = nullptr;
    QLabel* folder_ = nullptr;
    QLabel* fileCount_ = nullptr;
    QLabel* bytes_ = nullptr;
    QProgressBar* fileBar_ = nullptr;
    QProgressBar* totalBar_ = nullptr;
    QLabel* rateLabel_ = nullptr;
    QLabel* estimate_ = nullptr;
    QLabel* elapsedLabel_ = nullptr;
    QLabel* folders_ = nullptr;
    QLabel* errorsLabel_ = nullptr;
    QLabel* status_ = nullptr;
    QWidget* details_ = nullptr;
    QPushButton* abortButton_ = nullptr;
    QPushButton* detailsButton_ = nullptr;
    // The question of Escape while it is open (objectName "dlgConfirmAbort").
    std::unique_ptr<QMessageBox> confirmation_;
};

// Texts of the figures: "1.5 MB", "2:05", "1.2 MB/s".
QString sizeText(std::int64_t bytes);
QString durationText(std::int64_t seconds);

} // namespace velmora::progress
