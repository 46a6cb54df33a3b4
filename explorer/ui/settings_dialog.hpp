#pragma once

#include "client/proxy_report.hpp"

#include <QDialog>
#include <QStringList>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMessageBox;
class QRadioButton;
class QStackedWidget;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace velmora::explorer {

// Where the settings live: the registry store, the clients folder (mask files, thumbnail cache)
// and the data folder (the WebDAV client's default log).
struct SettingsLocations {
    std::filesystem::path registryFile;
    std::filesystem::path clientsFolder;
    std::filesystem::path dataFolder;
};

// The desktop's proxy as the first start imports it: enabled, and its server text in the form
// "http=host:port;https=..." or "host:port".
struct DesktopProxy {
    bool enabled = false;
    std::optional<std::string> server;
};
using DesktopProxySource = std::function<DesktopProxy()>;

// The proxy the desktop names (its settings, else the environment's *_proxy variables), read as
// the proxy report reads it.
DesktopProxy desktopProxyOf(const client::EnvironmentReader& environment,
                            const client::DesktopReader& desktop);

// The per-user settings of the whole suite. Made once at the explorer's start (which imports the
// desktop's proxy the first time) and shown modally; every showing reads the stored values afresh,
// OK stores them, Cancel stores nothing.
class TfrmSettings : public QDialog {
    Q_OBJECT
public:
    // The pages, in their order.
    enum Page {
        pgInterface,
        pgVerbose,
        pgTheme,
        pgFtpSettings,
        pgProxySettings,
        pgFileTypes,
        pgSynchronization,
        pgSshSettings,
        pgReserved1,
        pgWebDavSettings,
        pgHttpProxy,
        pgReserved2,
        pgFilter,
        pgThumbnails,
        pgStartPage,
        kPageCount
    };
    static QString pageCaption(Page page);

    TfrmSettings(SettingsLocations locations, const DesktopProxySource& desktopProxy,
                 QWidget* parent = nullptr);
    ~TfrmSettings() override;

    // The showing steps: every group read into the controls, the start page shown.
    void loadSettings();
    // OK's work: checks the boxes, then stores in order the file types, the connection and FTP
    // proxy settings, the interface settings with the mask files, and the WebDAV settings when they
    // changed. False (and the dialog stays open on the page concerned) when a box holds what cannot
    // be stored or a write failed.
    bool saveSettings();
    void accept() override;
    void reject() override;

    // The theme list: the styles on offer and the one in use.
    void fillThemes(const QStringList& themes, const QString& current);
    // The theme chosen, empty when none.
    QString selectedTheme() const;

    // Navigation: a tile of the start page, Back, Forward and the side strip's link.
    void openTile(int tile);
    void goBack();
    void goForward();
    void showStartPage();
    Page activePage() const;
    QStringList history() const { return history_; }
    int historyPosition() const { return historyPosition_; }

    // The last message shown (tests read it without a user to close it).
    QMessageBox* lastMessage() const { return message_.get(); }
    bool davChanged() const { return davChanged_; }

    // The folders below the clients folder, for the cache page; and "Clear selected".
    void buildCacheTree();
    void clearSelectedCache();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildInterfacePage();
    QWidget* buildFtpPage();
    QWidget* buildFileTypesPage();
    QWidget* buildSynchronizationPage();
    QWidget* buildSshPage();
    QWidget* buildWebDavPage();
    QWidget* buildFilterPage();
    QWidget* buildThumbnailsPage();
    QWidget* buildStartPage();
    void showPage(Page page);
    void pushHistory(Page page);
    void updateNavigation();
    void updateStates();
    void importDesktopProxy(const DesktopProxySource& desktopProxy);
    void readWebDavGroup();
    void buildFileTypeTree();
    void fileTypeSelected();
    void addFileType(bool ascii);
    void editFileType();
    void showError(const QString& text);

    SettingsLocations locations_;
    QStackedWidget* pages_ = nullptr;
    QLabel* pageLabel_ = nullptr;
    QToolButton* backButton_ = nullptr;
    QToolButton* forwardButton_ = nullptr;
    QStringList history_;
    int historyPosition_ = 0;
    bool davChanged_ = false;
    QString styleAtShowing_;
    std::unique_ptr<QMessageBox> message_;

    // Interface
    QCheckBox* statusBar_ = nullptr;
    QCheckBox* alwaysOnTop_ = nullptr;
    QCheckBox* progressOnTop_ = nullptr;
    QCheckBox* showMessages_ = nullptr;
    QComboBox* verboseLevel_ = nullptr;
    QListWidget* themes_ = nullptr;
    QComboBox* progressMode_ = nullptr;
    QComboBox* doubleClickMode_ = nullptr;
    QLineEdit* maxHistory_ = nullptr;
    // FTP
    QLineEdit* timeout_ = nullptr;
    QCheckBox* passive_ = nullptr;
    QLineEdit* ftpPort_ = nullptr;
    QComboBox* proxyType_ = nullptr;
    QLineEdit* proxyServer_ = nullptr;
    QLineEdit* proxyPort_ = nullptr;
    QLineEdit* proxyUser_ = nullptr;
    QLineEdit* proxyPassword_ = nullptr;
    // File types
    QTreeWidget* fileTypes_ = nullptr;
    QTreeWidgetItem* asciiRoot_ = nullptr;
    QTreeWidgetItem* binaryRoot_ = nullptr;
    QLabel* permission_ = nullptr;
    QToolButton* removeType_ = nullptr;
    QToolButton* advancedType_ = nullptr;
    // Synchronization
    std::vector<QRadioButton*> uploadSync_;
    std::vector<QRadioButton*> downloadSync_;
    // SSH
    QCheckBox* compression_ = nullptr;
    QLineEdit* sshPort_ = nullptr;
    QCheckBox* acceptNewKeys_ = nullptr;
    QCheckBox* acceptDiffKeys_ = nullptr;
    QCheckBox* removeKeys_ = nullptr;
    // WebDAV
    QCheckBox* useProxy_ = nullptr;
    QLineEdit* davProxyServer_ = nullptr;
    QLineEdit* davProxyPort_ = nullptr;
    QCheckBox* useProxyLogin_ = nullptr;
    QLineEdit* davUser_ = nullptr;
    QLineEdit* davPassword_ = nullptr;
    QLineEdit* ignoredHosts_ = nullptr;
    QLineEdit* davPort_ = nullptr;
    std::string boundIp_;
    std::int64_t boundPort_ = 0;
    std::int64_t davTimeout_ = 0;
    std::string logFile_;
    bool useLog_ = false;
    std::int64_t maxLogSize_ = 64;
    // Filter
    std::vector<QRadioButton*> downloadFilter_;
    std::vector<QRadioButton*> uploadFilter_;
    std::vector<QLineEdit*> masks_; // in the order of the mask files
    // Thumbnails
    std::vector<QCheckBox*> thumbTypes_;
    QCheckBox* limitSize_ = nullptr;
    QLineEdit* limitSizeValue_ = nullptr;
    QCheckBox* limitCount_ = nullptr;
    QLineEdit* limitCountValue_ = nullptr;
    QTreeWidget* cache_ = nullptr;
};

} // namespace velmora::explorer
