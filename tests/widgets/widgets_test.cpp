/*
 * Checks the widget helpers under Qt Test. Translations from a language file are applied to a
 * window of named controls. Message boxes, input boxes and task dialogs take their captions from a
 * loaded language, and a balloon hint is placed below its control. FixtureWindow supplies one
 * control of each translatable kind inside a window named frmX. ModalAnswer and single-shot timers
 * answer modal dialogs while a test is blocked in them. cleanup runs after every test, so the
 * German texts loaded by one test don't reach the English titles that later tests expect.
 */
#include "stores/language_file.hpp"
#include "support/temp_folder.hpp"
#include "widgets/balloon.hpp"
#include "widgets/controls.hpp"
#include "widgets/input_box.hpp"
#include "widgets/language.hpp"
#include "widgets/message_box.hpp"
#include "widgets/modal_answer.hpp"

#include <QAction>
#include <QDialog>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QVBoxLayout>
#include <memory>

using namespace velmora;
using velmora::widgets::makeControl;
using velmora::widgets::makeLabel;

namespace {

// A small window with one control of each kind the applier knows, and an input box.
struct FixtureWindow {
    // The object names set here are the keys that the translation lines address.
    FixtureWindow() : window(std::make_unique<QDialog>()) {
        window->setObjectName("frmX");
        window->setWindowTitle("Old title");
        auto* layout = new QVBoxLayout(window.get());
        button = makeControl<QPushButton>(window.get(), "Button1", QStringLiteral("Old"));
        label = makeLabel(window.get(), "Label1", QStringLiteral("Old label"));
        group = makeControl<QGroupBox>(window.get(), "GroupBox1", QStringLiteral("Old group"));
        edit = makeControl<QLineEdit>(window.get(), "Edit1", QStringLiteral("typed by the user"));
        tabs = makeControl<QTabWidget>(window.get(), "PageControl1");
        page = makeControl<QWidget>(tabs, "tsPage");
        tabs->addTab(page, QStringLiteral("Old tab"));
        action = makeControl<QAction>(window.get(), "actGo", QStringLiteral("Old action"));
        // Only widgets go into the layout; the action and the tab page are not added to it.
        for (QWidget* widget : std::initializer_list<QWidget*>{button, label, group, edit, tabs})
            layout->addWidget(widget);
    }

    std::unique_ptr<QDialog> window;
    QPushButton* button;
    QLabel* label;
    QGroupBox* group;
    QLineEdit* edit;
    QTabWidget* tabs;
    QWidget* page;
    QAction* action;
};

} // namespace

class WidgetsTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { widgets::loadLanguage("/nonexistent/English.lng"); }

    void translationsSetOnlyDisplayTexts() {
        FixtureWindow fixture;
        // Lines match by window, component and property names, ignoring case, so
        // FRMX.button1.CAPTION still applies; @SELF addresses the window whatever the property.
        // Width, objectName and the edit's Text and Caption are not display texts. The unknown
        // component, the other window, the line without "=" and the key with one dot are skipped
        // too. Eight lines remain.
        const stores::LanguageFile file =
            stores::LanguageFile::parse("[TRANSLATIONS]\n"
                                        "frmX.@SELF.Whatever=New title\n"
                                        "FRMX.button1.CAPTION=New button\n"
                                        "frmX.Button1.Hint=Button hint\n"
                                        "frmX.Label1.Caption=<b>two</b>~~lines\n"
                                        "frmX.GroupBox1.Title=New group\n"
                                        "frmX.tsPage.Caption=New tab\n"
                                        "frmX.actGo.Caption=New action\n"
                                        "frmX.actGo.Hint=Action hint\n"
                                        "frmX.Edit1.Text=written by a language file\n"
                                        "frmX.Edit1.Caption=no caption either\n"
                                        "frmX.Button1.Width=5\n"
                                        "frmX.Button1.objectName=Renamed\n"
                                        "frmX.Missing.Caption=unknown component\n"
                                        "frmOther.Button1.Caption=another window\n"
                                        "frmX.Button1.Caption without equals sign\n"
                                        "frmX.Button1=single dot\n");
        QCOMPARE(widgets::applyTranslations(fixture.window.get(), file), 8);
        QCOMPARE(fixture.window->windowTitle(), QStringLiteral("New title"));
        QCOMPARE(fixture.button->text(), QStringLiteral("New button"));
        QCOMPARE(fixture.button->toolTip(), QStringLiteral("Button hint"));
        QCOMPARE(fixture.button->objectName(), QStringLiteral("Button1"));
        // ~~ becomes a line break, and the label is switched to plain text so the markup shows
        // literally.
        QCOMPARE(fixture.label->text(), QStringLiteral("<b>two</b>\nlines"));
        QCOMPARE(fixture.label->textFormat(), Qt::PlainText);
        QCOMPARE(fixture.group->title(), QStringLiteral("New group"));
        QCOMPARE(fixture.tabs->tabText(0), QStringLiteral("New tab"));
        QCOMPARE(fixture.action->text(), QStringLiteral("New action"));
        QCOMPARE(fixture.action->toolTip(), QStringLiteral("Action hint"));
        // An action's hint goes to both its tool tip and its status tip.
        QCOMPARE(fixture.action->statusTip(), QStringLiteral("Action hint"));
        QCOMPARE(fixture.edit->text(), QStringLiteral("typed by the user"));
    }

    void widthIsNotAText() {
        FixtureWindow fixture;
        fixture.window->resize(300, 200);
        const int width = fixture.button->width();
        const auto file = stores::LanguageFile::parse("[TRANSLATIONS]\nfrmX.Button1.Width=5\n");
        QCOMPARE(widgets::applyTranslations(fixture.window.get(), file), 0);
        QCOMPARE(fixture.button->width(), width);
    }

    void messageBoxesUseTheDialogTexts() {
        testing::TempFolder folder;
        const auto path = folder.path() / "German.lng";
        testing::writeFile(path,
                           "[Dialogs]\nBCaptions0=Ja\nBCaptions1=Nein\nCaptions3=Frage\nCancelCap=Abbruch\n"
                           "[Msg]\nmsgWatchEnd=%n%s%s%s\n");
        QVERIFY(widgets::loadLanguage(path));
        // Captions3 gives the Confirmation title, and BCaptions0 and BCaptions1 give the Yes and
        // No buttons. Ok has no line in this file, so it keeps "OK".
        const auto box = widgets::createMessageBox(nullptr, widgets::MessageKind::Confirmation,
                                                   QStringLiteral("<i>name</i>"),
                                                   QMessageBox::Yes | QMessageBox::No | QMessageBox::Ok);
        QCOMPARE(box->windowTitle(), QStringLiteral("Frage"));
        QCOMPARE(box->button(QMessageBox::Yes)->text(), QStringLiteral("Ja"));
        QCOMPARE(box->button(QMessageBox::No)->text(), QStringLiteral("Nein"));
        QCOMPARE(box->button(QMessageBox::Ok)->text(), QStringLiteral("OK"));
        // Plain text makes the <i> tags show as written.
        QCOMPARE(box->textFormat(), Qt::PlainText);

        // A format from a language file is filled by our routine: it renders as written.
        QCOMPARE(widgets::message("msgWatchEnd"), QStringLiteral("%n"));
        // Each %s takes the next argument in turn, %n stays literal, and with no arguments every
        // %s is dropped.
        QCOMPARE(widgets::message("msgWatchEnd", {"a", "b", "c"}), QStringLiteral("%nabc"));

        const auto input = widgets::createInputBox(nullptr, QStringLiteral("Set password"),
                                                   QStringLiteral("Password"), {}, QLineEdit::Password);
        // CancelCap from the Dialogs section supplies the cancel button's text.
        QCOMPARE(input->cancelButtonText(), QStringLiteral("Abbruch"));
        QCOMPARE(input->textEchoMode(), QLineEdit::Password);
    }

    void shownBoxesAnswerWithTheChosenButton() {
        // The timer of ModalAnswer is already running, so it presses No once the box opens inside
        // showMessage.
        testing::ModalAnswer answer(QMessageBox::No);
        const auto chosen =
            widgets::showMessage(nullptr, widgets::MessageKind::Warning, QStringLiteral("Go on?"),
                                 QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(chosen, QMessageBox::No);
        QCOMPARE(answer.titles, QStringList{QStringLiteral("Warning")});
        QCOMPARE(answer.texts, QStringList{QStringLiteral("Go on?")});
    }

    void taskDialogReportsTheButtonId() {
        widgets::TaskDialog dialog;
        dialog.kind = widgets::MessageKind::Confirmation;
        dialog.instruction = QStringLiteral("File a.txt modified.");
        dialog.content = QStringLiteral("Select an option to continue");
        // Each button carries its own id, and Ignore is given the reject role.
        dialog.buttons = {{1, QStringLiteral("Upload")},
                          {2, QStringLiteral("Ignore"), QMessageBox::RejectRole}};
        dialog.defaultId = 1;
        dialog.cancelId = 2;
        const auto box = widgets::createTaskDialog(nullptr, dialog);
        QCOMPARE(box->text(), dialog.instruction);
        QCOMPARE(box->informativeText(), dialog.content);
        QCOMPARE(box->windowTitle(), QStringLiteral("Confirm"));
        QCOMPARE(box->defaultButton()->text(), QStringLiteral("Upload"));

        // The timer fires after the dialog's own event loop starts and clicks Upload, so
        // showTaskDialog returns Upload's id 1.
        QTimer::singleShot(50, [] {
            if (auto* open = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                for (QAbstractButton* button : open->buttons()) {
                    if (button->text() == QStringLiteral("Upload"))
                        button->click();
                }
            }
        });
        QCOMPARE(widgets::showTaskDialog(nullptr, dialog), 1);
        // Closing the box without pressing a button yields 2, which is both cancelId and the
        // reject-role button's id.
        QTimer::singleShot(50, [] {
            if (auto* open = QApplication::activeModalWidget())
                open->close();
        });
        QCOMPARE(widgets::showTaskDialog(nullptr, dialog), 2);
    }

    void balloonShowsBelowItsControlAsPlainText() {
        QWidget window;
        window.setObjectName("frmBalloon");
        auto* edit = makeControl<QLineEdit>(&window, "edHost");
        window.resize(300, 100);
        window.show();
        widgets::BalloonHint balloon(&window);
        balloon.showAt(edit, widgets::BalloonHint::Kind::Error, QStringLiteral("Illegal"),
                       QStringLiteral("<b>not bold</b>"));
        QVERIFY(balloon.isVisible());
        QCOMPARE(balloon.kind(), widgets::BalloonHint::Kind::Error);
        QCOMPARE(balloon.title(), QStringLiteral("Illegal"));
        // BalloonText is the object name of the label that shows the balloon's text.
        auto* text = balloon.findChild<QLabel*>("BalloonText");
        QVERIFY(text != nullptr);
        QCOMPARE(text->textFormat(), Qt::PlainText);
        // The balloon's top is at or below the edit's bottom edge in global coordinates.
        QVERIFY(balloon.geometry().top() >= edit->mapToGlobal(QPoint(0, edit->height())).y());
    }
};

// The moc include is needed because WidgetsTest declares Q_OBJECT inside this .cpp file.
QTEST_MAIN(WidgetsTest)
#include "widgets_test.moc"
