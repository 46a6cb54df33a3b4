/*
 * Runs the progress window of one job: it parses the command line, builds the labels, bars and
 * buttons, and turns the messages the service forwards into figures. handleMessage stores each
 * decoded value in a member and then calls showFigures, which redraws every label from those
 * members. The Abort button, a confirmed Escape and a close request all reach abort(), which asks
 * the service to end its client. endJob marks the job over and either closes after closeDelay_ or
 * turns Abort into Close.
 */
#include "progress/progress_window.hpp"

#include "protocol/catalogue.hpp"
#include "protocol/receiver.hpp"
#include "widgets/message_box.hpp"

#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <charconv>

namespace velmora::progress {

using namespace protocol;

namespace {

// Accepts only text that is a whole decimal integer in int64 range, so "12x" and "" give nothing;
// a leading minus passes, and the callers' range checks catch it.
std::optional<std::int64_t> number(const std::string& text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace

std::optional<Arguments> parseArguments(const std::vector<std::string>& arguments, std::string& error) {
    // arguments[0] is the program path, so exactly four operands must follow it.
    if (arguments.size() != 5) {
        error = "usage: progress Upload|Download|Delete SERVICE_WINDOW CLIENT_ID MODE";
        return std::nullopt;
    }
    Arguments parsed;
    const std::string& operation = arguments[1];
    if (operation != "Upload" && operation != "Download" && operation != "Delete") {
        error = "unknown operation \"" + operation + "\": Upload, Download or Delete";
        return std::nullopt;
    }
    parsed.operation = QString::fromStdString(operation);
    const auto service = number(arguments[2]);
    const auto clientId = number(arguments[3]);
    const auto mode = number(arguments[4]);
    // The handle must be positive and fit in 31 bits, so 0 and 2147483648 are both rejected.
    if (!service || *service <= 0 || *service > 0x7fffffff) {
        error = "the service window \"" + arguments[2] + "\" is no window handle";
        return std::nullopt;
    }
    if (!clientId || *clientId < 0) {
        error = "the client ID \"" + arguments[3] + "\" is not a number";
        return std::nullopt;
    }
    // The number maps straight onto StartMode: 0 Normal, 1 Expanded, 2 Minimized.
    if (!mode || *mode < 0 || *mode > 2) {
        error = "the mode \"" + arguments[4] + "\" is not 0, 1 or 2";
        return std::nullopt;
    }
    parsed.service = static_cast<platform::WindowHandle>(*service);
    parsed.clientId = *clientId;
    parsed.mode = static_cast<StartMode>(*mode);
    return parsed;
}

// Divides by 1024 until the value is below 1024 or the unit is TB. 1536 gives "1.5 KB", 1023 gives
// "1023 bytes", and a negative count gives "0 bytes".
QString sizeText(std::int64_t bytes) {
    static const char* units[] = {"bytes", "KB", "MB", "GB", "TB"};
    double value = static_cast<double>(std::max<std::int64_t>(bytes, 0));
    int unit = 0;
    while (value >= 1024.0 && unit < 4) {
        value /= 1024.0;
        ++unit;
    }
    if (unit == 0)
        return QString::number(static_cast<qlonglong>(value)) + " " + units[0];
    return QString::number(value, 'f', 1) + " " + units[unit];
}

// 125 gives "2:05". 3725 gives hours 1 and "2:05", which is padded to "02:05" to make "1:02:05".
// Negative input gives "0:00".
QString durationText(std::int64_t seconds) {
    seconds = std::max<std::int64_t>(seconds, 0);
    const std::int64_t hours = seconds / 3600;
    const QString minutesAndSeconds =
        QString("%1:%2").arg((seconds / 60) % 60).arg(seconds % 60, 2, 10, QChar('0'));
    return hours > 0 ? QString("%1:%2").arg(hours).arg(minutesAndSeconds.rightJustified(5, '0'))
                     : minutesAndSeconds;
}

ProgressWindow::ProgressWindow(Arguments arguments, platform::WindowHandle ownHandle, Send send,
                               QWidget* parent)
    : QWidget(parent), arguments_(std::move(arguments)), ownHandle_(ownHandle), send_(std::move(send)) {
    build();
}

// Each label is a child that the window owns and deletes. Plain-text format shows file names
// literally, never as rich text.
QLabel* ProgressWindow::label(const char* name, const QString& text) {
    auto* made = new QLabel(text, this);
    made->setObjectName(name);
    made->setTextFormat(Qt::PlainText);
    return made;
}

void ProgressWindow::build() {
    setObjectName("frmProgress");
    setWindowTitle(arguments_.operation);
    operation_ = label("lblOperation", arguments_.operation + "...");
    file_ = label("lblFile");
    file_->setMinimumWidth(360);
    folder_ = label("lblFolder");
    fileCount_ = label("lblFileCount");
    bytes_ = label("lblBytes");
    fileBar_ = new QProgressBar(this);
    fileBar_->setObjectName("pbFile");
    fileBar_->setRange(0, 100);
    totalBar_ = new QProgressBar(this);
    totalBar_->setObjectName("pbTotal");
    totalBar_->setRange(0, 100);
    totalBar_->setValue(0);
    rateLabel_ = label("lblRate");
    estimate_ = label("lblEstimate");
    elapsedLabel_ = label("lblElapsed");
    folders_ = label("lblFolders");
    errorsLabel_ = label("lblErrors");
    status_ = label("lblStatus");

    details_ = new QWidget(this);
    details_->setObjectName("pnlDetails");
    auto* grid = new QGridLayout(details_);
    grid->setContentsMargins(0, 0, 0, 0);
    // rows and captions are parallel: row i pairs captions[i] with its value label in the details
    // grid.
    const std::pair<const char*, QLabel*> rows[] = {{"lblRateCaption", rateLabel_},
                                                    {"lblEstimateCaption", estimate_},
                                                    {"lblElapsedCaption", elapsedLabel_},
                                                    {"lblFoldersCaption", folders_},
                                                    {"lblErrorsCaption", errorsLabel_}};
    const char* captions[] = {"Rate:", "Time left:", "Elapsed:", "Folders:", "Errors:"};
    int row = 0;
    for (const auto& [captionName, value] : rows) {
        grid->addWidget(label(captionName, captions[row]), row, 0);
        grid->addWidget(value, row, 1);
        ++row;
    }

    abortButton_ = new QPushButton("Abort", this);
    abortButton_->setObjectName("btnAbort");
    detailsButton_ = new QPushButton("Details", this);
    detailsButton_->setObjectName("btnDetails");
    detailsButton_->setCheckable(true);
    connect(abortButton_, &QPushButton::clicked, this, &ProgressWindow::abort);
    connect(detailsButton_, &QPushButton::toggled, this, &ProgressWindow::toggleDetails);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(status_, 1);
    buttons->addWidget(detailsButton_);
    buttons->addWidget(abortButton_);
    auto* layout = new QVBoxLayout(this);
    for (QWidget* widget : std::initializer_list<QWidget*>{operation_, file_, folder_, fileCount_, fileBar_,
                                                           bytes_, totalBar_, details_})
        layout->addWidget(widget);
    layout->addLayout(buttons);

    // Only Expanded mode starts with the details open and their button checked.
    detailsButton_->setChecked(arguments_.mode == StartMode::Expanded);
    details_->setVisible(arguments_.mode == StartMode::Expanded);
    showFigures();
}

void ProgressWindow::toggleDetails() {
    details_->setVisible(detailsButton_->isChecked());
    adjustSize();
}

void ProgressWindow::announce() {
    // Only the first call sends. If the service cannot be reached, the window ends at once.
    if (announced_)
        return;
    announced_ = true;
    if (!send_({WM_PROGRESS_APPLIES, ownHandle_, arguments_.clientId, 0, {}}))
        serviceGone();
}

void ProgressWindow::abort() {
    // Once the job is over the button reads Close, so the same slot ends the window.
    if (jobOver_) {
        emit finished(0);
        return;
    }
    if (abortAsked_)
        return;
    abortAsked_ = true;
    abortButton_->setEnabled(false);
    status_->setText("Aborting...");
    // The service ends the client it started; a process id this window was sent could name another process by
    // now.
    if (!send_({WM_USER_ABORT_NOTIFY, 0, arguments_.clientId, 0, {}}))
        serviceGone();
}

void ProgressWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() != Qt::Key_Escape) {
        QWidget::keyPressEvent(event);
        return;
    }
    // Escape asks for confirmation only while the job runs and no abort is pending.
    if (jobOver_)
        abort(); // the button says Close now
    else if (!abortAsked_)
        confirmAbort();
}

void ProgressWindow::confirmAbort() {
    if (confirmation_)
        return;
    confirmation_ = widgets::createMessageBox(this, widgets::MessageKind::Confirmation,
                                              "Abort " + arguments_.operation.toLower() + "?",
                                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    confirmation_->setObjectName("dlgConfirmAbort");
    // Not modal for the whole program: the window goes on following its job meanwhile.
    connect(confirmation_.get(), &QMessageBox::finished, this, [this] {
        // The answer is read before the box is released. deleteLater is used because this runs
        // inside the box's own finished signal.
        const bool confirmed = confirmation_->clickedButton() == confirmation_->button(QMessageBox::Yes);
        confirmation_.release()->deleteLater();
        // The job may have ended while the box was open; endJob rejects the box, which arrives
        // here without Yes.
        if (confirmed && !jobOver_)
            abort();
    });
    confirmation_->open();
}

void ProgressWindow::serviceGone() {
    if (jobOver_)
        return;
    endJob("The explorer has gone", true);
}

void ProgressWindow::endJob(const QString& status, bool closeSoon) {
    jobOver_ = true;
    // A question about aborting has no object any more.
    if (confirmation_)
        confirmation_->reject();
    abortButton_->setEnabled(false);
    status_->setText(status);
    // A clean end, an abort or a lost service closes after closeDelay_. An end with errors leaves
    // the window open with an enabled Close.
    if (closeSoon) {
        QTimer::singleShot(closeDelay_, this, [this] { emit finished(0); });
    } else {
        abortButton_->setText("Close");
        abortButton_->setEnabled(true);
    }
}

void ProgressWindow::closeEvent(QCloseEvent* event) {
    // Closing the window of a running job asks for its abort; the window goes when the job has ended.
    if (!jobOver_) {
        event->ignore();
        abort();
        return;
    }
    event->accept();
    emit finished(0);
}

void ProgressWindow::handleMessage(const platform::WindowMessage& raw) {
    // wParam 0 hides the window; any other value shows it again, minimized if the window started
    // minimized.
    if (raw.id == kShowWindowMessage) {
        if (raw.wParam != 0)
            arguments_.mode == StartMode::Minimized ? showMinimized() : show();
        else
            hide();
        return;
    }
    if (raw.id == WM_STD_ERR_CHAR) {
        // Plain here, not a character of a text: 1 an error arrived, 0 the job is over.
        if (raw.wParam != 0) {
            ++errors_;
        } else if (!jobOver_) {
            // An end without errors closes by itself, and one with errors waits for Close. An end
            // that arrives after the job is over only redraws.
            const bool clean = errors_ == 0;
            endJob(clean ? "Done" : "Finished with errors", clean);
        }
        showFigures();
        return;
    }
    // A message that receiveMessage cannot decode is dropped without a redraw.
    const auto message = receiveMessage(raw);
    if (!message)
        return;
    if (message->isString) {
        const QString text = QString::fromStdString(message->text);
        switch (message->id) {
        case WM_STATS_CHAR:
            // A new name moves the finished file's bytes into jobCompleted_ and zeroes the
            // per-file figures. With file A at 400 of 400 and B announced, jobCompleted_ grows by
            // 400.
            if (text != currentFile_) {
                jobCompleted_ += fileDone_;
                fileDone_ = 0;
                fileSize_ = 0;
                filePercent_ = 0;
                currentFile_ = text;
            }
            file_->setText(text);
            break;
        case WM_STATS_CHAR_DIR:
            folder_->setText(text);
            break;
        case WM_FILE_ADDED:
            status_->setText("Added " + text);
            break;
        case WM_DIRECTORY_ADDED:
            status_->setText("Folder added " + text);
            break;
        default:
            break;
        }
        showFigures();
        return;
    }
    const std::int64_t value = message->value;
    switch (message->id) {
    case WM_SEND_FILENAME:
        fileOrdinal_ = value;
        // The total comes in lParam and is kept at least the ordinal, so ordinal 5 with lParam 3
        // shows "File 5 of 5".
        fileTotal_ = std::max(message->lParam, value);
        break;
    case WM_STATS_SIZE:
        fileSize_ = value;
        break;
    case WM_STATS_DONE:
        fileDone_ = value;
        break;
    case WM_STATS_PERCENT:
        filePercent_ = std::clamp<std::int64_t>(value, 0, 100);
        break;
    case WM_STATS_ELAPSED:
        elapsed_ = value;
        break;
    case WM_STATS_ETA:
        eta_ = value;
        break;
    case WM_STATS_RATEBS:
        rate_ = value;
        break;
    case WM_SSH_SIZE_TOTAL:
        jobTotal_ = value;
        break;
    case WM_SSH_FILES_TOTAL:
        fileTotal_ = value;
        break;
    case WM_SSH_DIRS_TOTAL:
        foldersTotal_ = value;
        break;
    case WM_SSH_CREATE_DIRS:
        foldersCreated_ = value;
        status_->setText(value == 0 ? QString() : "Creating folders...");
        break;
    case WM_SSH_CHANGE_PERMISSIONS:
        status_->setText(value == 1 ? "Applying permissions..." : QString());
        break;
    case WM_RET_ERR_CNT:
        // The count is clamped to 0..2^30 before narrowing to int. The larger of it and the errors
        // counted one by one is kept, so a smaller report never lowers it.
        errors_ = std::max<int>(errors_, static_cast<int>(std::clamp<std::int64_t>(value, 0, 1 << 30)));
        status_->setText(value == 0 ? QString("Done") : QString("%1 errors").arg(value));
        break;
    case WM_SSH_ABORT_PROCESS:
        endJob("Aborted", true);
        break;
    default:
        break;
    }
    showFigures();
}

void ProgressWindow::showFigures() {
    fileCount_->setText(fileTotal_ > 0 ? QString("File %1 of %2").arg(fileOrdinal_).arg(fileTotal_)
                                       : QString());
    fileBar_->setValue(static_cast<int>(filePercent_));
    QString bytes =
        sizeText(fileDone_) + " of " + sizeText(fileSize_) + " (" + QString::number(filePercent_) + "%)";
    const std::int64_t jobDone = jobCompleted_ + fileDone_;
    if (jobTotal_ > 0) {
        // The division is done in double so jobDone * 100 cannot overflow; 1.5 MB of 6 MB gives
        // 25. Without a job total, the total bar keeps its value.
        const int jobPercent = static_cast<int>(std::clamp<std::int64_t>(
            static_cast<std::int64_t>(static_cast<double>(jobDone) * 100.0 / static_cast<double>(jobTotal_)),
            0, 100));
        totalBar_->setValue(jobPercent);
        bytes += ", job " + sizeText(jobDone) + " of " + sizeText(jobTotal_);
    }
    bytes_->setText(bytes);
    rateLabel_->setText(rate_ > 0 ? sizeText(rate_) + "/s" : QString("-"));
    // Without a positive rate, the time left is hidden even when eta_ is set.
    estimate_->setText(rate_ > 0 ? durationText(eta_) : QString("\u2014"));
    elapsedLabel_->setText(durationText(elapsed_));
    folders_->setText(foldersTotal_ > 0 ? QString("%1 created of %2").arg(foldersCreated_).arg(foldersTotal_)
                                        : QString::number(foldersCreated_));
    errorsLabel_->setText(QString::number(errors_));
}

} // namespace velmora::progress
