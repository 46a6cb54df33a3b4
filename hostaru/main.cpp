// hostaru: adds or edits one stored connection and tells the explorer's list when it saved one.
#include "hostaru/command_line.hpp"
#include "hostaru/server_window.hpp"
#include "platform/endpoint.hpp"
#include "platform/folders.hpp"
#include "platform/secret_store.hpp"
#include "protocol/catalogue.hpp"
#include "stores/language_file.hpp"
#include "widgets/language.hpp"
#include "widgets/message_box.hpp"

#include <QApplication>
#include <QLocale>
#include <QTimer>
#include <chrono>

namespace {

// The explorer may be busy or stuck: the window never waits longer than this for it.
constexpr std::chrono::seconds kNotifyTimeout{5};

} // namespace

int main(int argc, char** argv) {
    using namespace velmora;
    QApplication application(argc, argv);

    // The language file named after the user's language, as the explorer ships them.
    const QString language = QLocale::languageToString(QLocale::system().language());
    widgets::loadLanguage(stores::programDataFolder() / (language.toStdString() + ".lng"));

    platform::RegistryStore store;
    const platform::RegistryResult opened = store.open(platform::registryPath());
    const stores::PasswordPolicy passwords{platform::desktopKeyring(),
                                           opened.ok() ? stores::readScrambleConstants(store)
                                                       : stores::ScrambleConstants{}};

    platform::MessageLoop messages;
    const auto notifySaved = [&messages](int handle) {
        const platform::WindowMessage done{protocol::WM_SETTINGS_DONE, 0, 0, 0, {}};
        return messages.send(handle, done, kNotifyTimeout).delivered;
    };

    hostaru::ServerWindow window(hostaru::parseArguments(std::vector<std::string>(argv + 1, argv + argc)),
                                 store, passwords, notifySaved);
    window.prepare();
    window.show();
    if (!opened.ok()) {
        QTimer::singleShot(0, &window, [&window, error = QString::fromStdString(opened.error)] {
            widgets::showMessage(&window, widgets::MessageKind::Error,
                                 QStringLiteral("The stored connections cannot be read:\n%1").arg(error));
        });
    }
    return application.exec();
}
