/*
 * The explorer's settings dialog. It has a coloured side strip, a top bar with back and forward
 * history and the page caption, a stack of pages indexed by Page, and OK and Cancel. Pages are
 * built once in the constructor. showEvent reloads every control from the registry file, and from
 * the clients folder for the masks and the cache, each time the dialog is shown. accept writes
 * everything back through saveSettings and closes only when every write succeeded. WebDAV settings
 * are written only after a control marked them changed. Cancel restores the style that was in use
 * at showing if Apply changed it. The start page's tiles open pages and push their captions onto
 * the navigation history.
 */
#include "explorer/ui/settings_dialog.hpp"

#include "core/safe_path.hpp"
#include "core/text.hpp"
#include "explorer/ui/advanced_permissions.hpp"
#include "platform/registry.hpp"
#include "stores/password_scramble.hpp"
#include "stores/settings_store.hpp"
#include "widgets/controls.hpp"
#include "widgets/input_box.hpp"
#include "widgets/language.hpp"
#include "widgets/message_box.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileIconProvider>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOptionFocusRect>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <map>
#include <system_error>

namespace velmora::explorer {

namespace fs = std::filesystem;

namespace {

// The background of the top and bottom panels.
const QColor kPanelColour(239, 245, 252);
constexpr int kPanelHeight = 41;

struct Tile {
    const char* title;
    const char* description;
    TfrmSettings::Page page;
    const char* icon;
};
// Order decides placement: tiles 0 to 3 form the left column and 4 to 7 the right, since tileRect
// takes the column from tile / 4. Each tile opens the Page it names.
constexpr std::array<Tile, 8> kTiles{{
    {"Interface", "Change interface options and visual settings", TfrmSettings::pgInterface,
     "preferences-desktop"},
    {"FTP clients", "Set up common FTP capabilities", TfrmSettings::pgFtpSettings, "folder-remote"},
    {"SSH clients", "Change default values for SSH transfer and security settings",
     TfrmSettings::pgSshSettings, "utilities-terminal"},
    {"WebDav clients", "Change default values and set up HTTP proxy", TfrmSettings::pgWebDavSettings,
     "network-server"},
    {"Synchronization", "Change synchronization settings for file operations",
     TfrmSettings::pgSynchronization, "view-refresh"},
    {"Filter", "Allow or deny file extensions for transfer", TfrmSettings::pgFilter, "edit-find"},
    {"Thumbnails", "Change settings for view as thumbnails and manage cache", TfrmSettings::pgThumbnails,
     "image-x-generic"},
    {"File types", "Set transfer mode and default permissions for different file types",
     TfrmSettings::pgFileTypes, "text-x-generic"},
}};

// The start page: eight tiles in two columns; a press and release on the same tile opens its page.
class StartTiles : public QWidget {
public:
    // Mouse tracking lets mouseMoveEvent run without a pressed button, so the cursor turns into a
    // hand over a tile.
    StartTiles(QWidget* parent, std::function<void(int)> open) : QWidget(parent), open_(std::move(open)) {
        setObjectName("StartPage");
        setMouseTracking(true);
        setMinimumSize(560, 380);
    }

    // x is 40 or 310 by column. y starts at 20 and moves below each earlier tile of the same
    // column to that tile's description bottom plus 36, so a long description pushes later tiles
    // down. When no description outgrows its box, whose bottom is y + 53, tiles sit at y 20, 109,
    // 198 and 287.
    QRect tileRect(int tile) const {
        const int column = tile / 4;
        const int x = column == 0 ? 40 : 310;
        int y = 20;
        for (int above = column * 4; above < tile; ++above)
            y = textBox(above, y).bottom() + 36;
        // The tile spans from its top-left corner, where the icon is drawn, to the bottom right of
        // its description, so clicks on the icon, title or text all hit it.
        return QRect(QPoint(x, y), textBox(tile, y).bottomRight());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        for (int tile = 0; tile < static_cast<int>(kTiles.size()); ++tile) {
            const QRect area = tileRect(tile);
            const int x = area.left();
            const int y = area.top();
            painter.drawPixmap(x, y, QIcon::fromTheme(kTiles[tile].icon).pixmap(48, 48));
            QFont title = font();
            title.setPointSize(11);
            painter.setFont(title);
            painter.setPen(palette().color(QPalette::WindowText));
            // drawText with a point places the baseline there, so adding the ascent puts the
            // title's top about at the tile's top.
            painter.drawText(QPoint(x + 60, y - 2 + QFontMetrics(title).ascent()), kTiles[tile].title);
            painter.setFont(descriptionFont());
            painter.setPen(palette().color(QPalette::Disabled, QPalette::WindowText));
            painter.drawText(textBox(tile, y), Qt::TextWordWrap, kTiles[tile].description);
            // The pressed tile gets a focus frame 4 pixels larger than its area until the button
            // is released.
            if (tile == pressed_) {
                QStyleOptionFocusRect frame;
                frame.initFrom(this);
                frame.rect = area.adjusted(-4, -4, 4, 4);
                style()->drawPrimitive(QStyle::PE_FrameFocusRect, &frame, &painter, this);
            }
        }
    }
    void mousePressEvent(QMouseEvent* event) override {
        // -1 when the press is outside every tile; nothing then opens at release.
        pressed_ = tileAt(event->position().toPoint());
        update();
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        const int released = tileAt(event->position().toPoint());
        // The press is cleared before open_ runs, so the frame is gone whichever page open_ shows.
        const int pressed = std::exchange(pressed_, -1);
        update();
        // Pressing on one tile and releasing on another, or outside all tiles, opens nothing.
        if (released >= 0 && released == pressed)
            open_(released);
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        setCursor(tileAt(event->position().toPoint()) >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
    }

private:
    QFont descriptionFont() const {
        QFont description = font();
        description.setPointSize(9);
        return description;
    }
    // The description's box, grown to fit its text.
    QRect textBox(int tile, int y) const {
        const int x = tile / 4 == 0 ? 40 : 310;
        // At least 180 by 30 pixels; united keeps that minimum and grows the box when the wrapped
        // text needs more.
        const QRect box(x + 60, y + 24, 180, 30);
        const QRect needed =
            QFontMetrics(descriptionFont()).boundingRect(box, Qt::TextWordWrap, kTiles[tile].description);
        return box.united(needed);
    }
    int tileAt(QPoint point) const {
        // The first tile whose area holds the point wins.
        for (int tile = 0; tile < static_cast<int>(kTiles.size()); ++tile)
            if (tileRect(tile).contains(point))
                return tile;
        return -1;
    }

    std::function<void(int)> open_;
    int pressed_ = -1;
};

std::int64_t numberOr(const QLineEdit* box, std::int64_t fallback) {
    // Text that core::wholeNumber does not accept, including an empty box, gives the fallback; an
    // empty timeout box therefore saves 20.
    return core::wholeNumber<std::int64_t>(box->text().toStdString()).value_or(fallback);
}

QLineEdit* numberBox(QWidget* parent, const char* name) {
    auto* box = widgets::makeControl<QLineEdit>(parent, name);
    // Only narrows the box; a validator is added only where a caller sets one, as for the proxy
    // port.
    box->setMaximumWidth(90);
    return box;
}

} // namespace

DesktopProxy desktopProxyOf(const client::EnvironmentReader& environment,
                            const client::DesktopReader& desktop) {
    client::TProxyInfo info(environment, desktop);
    info.AskFor = client::TAskFor::afBoth;
    info.ReadSettings();
    // An empty server becomes no value at all, while the enabled flag passes through either way.
    if (info.ProxyServer.empty())
        return {info.ProxyEnabled, std::nullopt};
    return {info.ProxyEnabled, info.ProxyServer};
}

QString TfrmSettings::pageCaption(Page page) {
    // Indexed by Page value, so the order must follow the enum and hold kPageCount entries. The
    // captions also serve as the history's keys, which goBack and goForward map back to pages, so
    // they must stay distinct.
    static const char* const captions[kPageCount] = {
        "Interface",  "Verbose",         "Theme",        "FTP Settings", "Proxy Settings",
        "File Types", "Synchronization", "SSH Settings", "reserved1",    "WebDAV Settings",
        "HTTP Proxy", "reserved2",       "Filter",       "Thumbnails",   "Start Page"};
    return captions[page];
}

TfrmSettings::TfrmSettings(SettingsLocations locations, const DesktopProxySource& desktopProxy,
                           QWidget* parent)
    : QDialog(parent), locations_(std::move(locations)) {
    setObjectName("frmSettings");
    setWindowTitle("Settings");
    resize(820, 560);
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // The side strip with its link back to the start page.
    auto* strip = widgets::makeControl<QWidget>(this, "PanelSide");
    strip->setFixedWidth(150);
    strip->setAutoFillBackground(true);
    QPalette stripColours = strip->palette();
    stripColours.setColor(QPalette::Window, QColor(46, 84, 140));
    strip->setPalette(stripColours);
    auto* stripLayout = new QVBoxLayout(strip);
    auto* startLink =
        widgets::makeControl<QPushButton>(strip, "LinkStartPage", QIcon::fromTheme("go-home"), "Start page");
    startLink->setFlat(true);
    startLink->setCursor(Qt::PointingHandCursor);
    startLink->setStyleSheet(
        "QPushButton { color: white; font-weight: bold; text-align: left; border: none; }");
    connect(startLink, &QPushButton::clicked, this, &TfrmSettings::showStartPage);
    stripLayout->addWidget(startLink);
    stripLayout->addStretch();
    outer->addWidget(strip);

    // Everything right of the strip: top bar, pages and bottom bar, stretched to fill the width.
    auto* main = new QVBoxLayout;
    main->setSpacing(0);
    outer->addLayout(main, 1);
    auto* top = widgets::makeControl<QWidget>(this, "PanelTop");
    top->setFixedHeight(kPanelHeight);
    top->setAutoFillBackground(true);
    QPalette panelColours = top->palette();
    panelColours.setColor(QPalette::Window, kPanelColour);
    top->setPalette(panelColours);
    auto* topLayout = new QHBoxLayout(top);
    topLayout->setContentsMargins(4, 0, 8, 0);
    backButton_ = widgets::makeControl<QToolButton>(top, "ButtonBack");
    backButton_->setIcon(QIcon::fromTheme("go-previous"));
    backButton_->setFixedSize(32, 32);
    backButton_->setAutoRaise(true);
    forwardButton_ = widgets::makeControl<QToolButton>(top, "ButtonForward");
    forwardButton_->setIcon(QIcon::fromTheme("go-next"));
    forwardButton_->setFixedSize(32, 32);
    forwardButton_->setAutoRaise(true);
    connect(backButton_, &QToolButton::clicked, this, &TfrmSettings::goBack);
    connect(forwardButton_, &QToolButton::clicked, this, &TfrmSettings::goForward);
    pageLabel_ = widgets::makeLabel(top, "LabelPage", {});
    QFont bold = pageLabel_->font();
    bold.setBold(true);
    pageLabel_->setFont(bold);
    topLayout->addWidget(backButton_);
    topLayout->addWidget(forwardButton_);
    topLayout->addWidget(pageLabel_, 1);
    main->addWidget(top);

    pages_ = widgets::makeControl<QStackedWidget>(this, "PageControl");
    // One widget per Page value, added in order, so pages_->currentIndex() equals the Page;
    // activePage and showPage rely on that.
    for (int page = 0; page < kPageCount; ++page) {
        QWidget* content = nullptr;
        switch (static_cast<Page>(page)) {
        case pgInterface:
            content = buildInterfacePage();
            break;
        case pgFtpSettings:
            content = buildFtpPage();
            break;
        case pgFileTypes:
            content = buildFileTypesPage();
            break;
        case pgSynchronization:
            content = buildSynchronizationPage();
            break;
        case pgSshSettings:
            content = buildSshPage();
            break;
        case pgWebDavSettings:
            content = buildWebDavPage();
            break;
        case pgFilter:
            content = buildFilterPage();
            break;
        case pgThumbnails:
            content = buildThumbnailsPage();
            break;
        case pgStartPage:
            content = buildStartPage();
            break;
        default:
            // Pages without content of their own (Verbose, Theme, Proxy Settings, HTTP Proxy and
            // the reserved ones) get an empty widget, which keeps the indices aligned.
            content = new QWidget;
            break;
        }
        // A page keeps the object name its builder gave it; an unnamed one gets "Page" plus its
        // index, such as "Page1".
        content->setObjectName(content->objectName().isEmpty() ? "Page" + QString::number(page)
                                                               : content->objectName());
        pages_->addWidget(content);
    }
    main->addWidget(pages_, 1);

    auto* bottom = widgets::makeControl<QWidget>(this, "PanelBottom");
    bottom->setFixedHeight(kPanelHeight);
    bottom->setAutoFillBackground(true);
    bottom->setPalette(panelColours);
    auto* bottomLayout = new QHBoxLayout(bottom);
    bottomLayout->addStretch();
    auto* ok = widgets::makeControl<QPushButton>(bottom, "ButtonOK", "OK");
    auto* cancel = widgets::makeControl<QPushButton>(bottom, "ButtonCancel", "Cancel");
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &TfrmSettings::accept);
    connect(cancel, &QPushButton::clicked, this, &TfrmSettings::reject);
    bottomLayout->addWidget(ok);
    bottomLayout->addWidget(cancel);
    main->addWidget(bottom);

    // Selects the style that is running in the theme list before the stored theme is known;
    // loadSettings may change the selection later.
    fillThemes(QStyleFactory::keys(), QApplication::style() ? QApplication::style()->name() : QString());
    // Runs after every control is built.
    widgets::applyCurrentLanguage(this);
    // The desktop's proxy is written only when no WebDAV settings are stored yet. It runs before
    // readWebDavGroup, so the imported values are the ones shown.
    importDesktopProxy(desktopProxy);
    readWebDavGroup();
    // The dialog opens on the start page; showEvent loads the settings and shows it again.
    showStartPage();
}

TfrmSettings::~TfrmSettings() = default;

QWidget* TfrmSettings::buildInterfacePage() {
    // Built without a parent; pages_->addWidget reparents it into the stack.
    auto* page = widgets::makeControl<QWidget>(static_cast<QWidget*>(nullptr), "TabInterface");
    auto* layout = new QVBoxLayout(page);
    statusBar_ = widgets::makeControl<QCheckBox>(page, "cbStatusBar", "Status bar");
    progressOnTop_ = widgets::makeControl<QCheckBox>(page, "cbProgressOnTop", "Progress always on top");
    layout->addWidget(statusBar_);
    layout->addWidget(progressOnTop_);
    auto* forms = widgets::makeControl<QGroupBox>(page, "gbForms", "Forms");
    auto* formsLayout = new QVBoxLayout(forms);
    alwaysOnTop_ = widgets::makeControl<QCheckBox>(forms, "cbAlwaysOnTop", "Always on top");
    formsLayout->addWidget(alwaysOnTop_);
    // These two boxes are neither loaded nor saved.
    formsLayout->addWidget(widgets::makeControl<QCheckBox>(forms, "cbMessagesWindow", "Messages window"));
    formsLayout->addWidget(widgets::makeControl<QCheckBox>(forms, "cbProcesses", "Processes"));
    layout->addWidget(forms);
    auto* verbose = widgets::makeControl<QGroupBox>(page, "gbVerbose", "Verbose level");
    auto* verboseLayout = new QVBoxLayout(verbose);
    showMessages_ = widgets::makeControl<QCheckBox>(verbose, "cbShowMessages", "Display errors as dialogs");
    verboseLevel_ = widgets::makeControl<QComboBox>(verbose, "cmbVerboseLevel");
    verboseLevel_->addItems({"Minimal", "Client messages", "Client and server messages"});
    verboseLayout->addWidget(showMessages_);
    verboseLayout->addWidget(verboseLevel_);
    layout->addWidget(verbose);
    auto* form = new QFormLayout;
    progressMode_ = widgets::makeControl<QComboBox>(page, "cmbProgressMode");
    progressMode_->addItems({"Start normal", "Start expanded", "Start minimized"});
    doubleClickMode_ = widgets::makeControl<QComboBox>(page, "cmbDblClickMode");
    doubleClickMode_->addItems({"No action", "Edit with...", "Download", "Properties"});
    form->addRow(widgets::makeLabel(page, "lblProgressMode", "Progress dialog"), progressMode_);
    form->addRow(widgets::makeLabel(page, "lblDblClickMode", "File double-click"), doubleClickMode_);
    auto* history = new QHBoxLayout;
    maxHistory_ = numberBox(page, "edMaxHistory");
    history->addWidget(widgets::makeLabel(page, "lblSaveLast", "Save last"));
    history->addWidget(maxHistory_);
    history->addWidget(widgets::makeLabel(page, "lblEntries", "entries"));
    history->addStretch();
    form->addRow(widgets::makeLabel(page, "lblHistory", "History"), history);
    layout->addLayout(form);
    auto* themes = widgets::makeControl<QGroupBox>(page, "gbThemes", "Available themes");
    auto* themesLayout = new QHBoxLayout(themes);
    themes_ = widgets::makeControl<QListWidget>(themes, "lbThemes");
    themes_->setMaximumHeight(90);
    auto* apply = widgets::makeControl<QPushButton>(themes, "btnApplyTheme", "Apply");
    connect(apply, &QPushButton::clicked, this, [this] {
        // Apply changes the running style at once. Cancel changes it back to the one recorded in
        // showEvent.
        if (!selectedTheme().isEmpty())
            QApplication::setStyle(selectedTheme());
    });
    themesLayout->addWidget(themes_, 1);
    themesLayout->addWidget(apply, 0, Qt::AlignTop);
    layout->addWidget(themes);
    layout->addStretch();
    return page;
}

QWidget* TfrmSettings::buildFtpPage() {
    auto* page = widgets::makeControl<QWidget>(static_cast<QWidget*>(nullptr), "TabFTP");
    auto* layout = new QVBoxLayout(page);
    auto* form = new QFormLayout;
    timeout_ = numberBox(page, "edTimeout");
    ftpPort_ = numberBox(page, "edFtpPort");
    passive_ = widgets::makeControl<QCheckBox>(page, "cbPassive", "Passive");
    form->addRow(widgets::makeLabel(page, "lblTimeout", "Timeout, s"), timeout_);
    form->addRow(widgets::makeLabel(page, "lblFtpPort", "Default port"), ftpPort_);
    form->addRow(passive_);
    layout->addLayout(form);
    auto* proxy = widgets::makeControl<QGroupBox>(page, "gbProxy", "Proxy");
    auto* proxyForm = new QFormLayout(proxy);
    proxyType_ = widgets::makeControl<QComboBox>(proxy, "cmbProxyType");
    proxyType_->addItems({"None", "Host", "HostUser", "Open", "Site", "UserSite"});
    proxyServer_ = widgets::makeControl<QLineEdit>(proxy, "edProxyServer");
    proxyPort_ = numberBox(proxy, "edProxyPort");
    // A port is a number the clients can use; anything else would be lost at saving.
    proxyPort_->setValidator(new QIntValidator(0, 65535, proxyPort_));
    proxyUser_ = widgets::makeControl<QLineEdit>(proxy, "edProxyUser");
    proxyPassword_ = widgets::makeControl<QLineEdit>(proxy, "edProxyPassword");
    // The password is shown masked; loadSettings puts the stored form through ScramblePassword
    // before showing it.
    proxyPassword_->setEchoMode(QLineEdit::Password);
    proxyForm->addRow(widgets::makeLabel(proxy, "lblProxyType", "Type"), proxyType_);
    proxyForm->addRow(widgets::makeLabel(proxy, "lblProxyServer", "Proxy server:"), proxyServer_);
    proxyForm->addRow(widgets::makeLabel(proxy, "lblProxyPort", "Port:"), proxyPort_);
    proxyForm->addRow(widgets::makeLabel(proxy, "lblProxyUser", "User ID:"), proxyUser_);
    proxyForm->addRow(widgets::makeLabel(proxy, "lblProxyPassword", "Password:"), proxyPassword_);
    layout->addWidget(proxy);
    layout->addStretch();
    return page;
}

QWidget* TfrmSettings::buildFileTypesPage() {
    auto* page = widgets::makeControl<QWidget>(static_cast<QWidget*>(nullptr), "TabFileTypes");
    auto* layout = new QHBoxLayout(page);
    fileTypes_ = widgets::makeControl<QTreeWidget>(page, "tvFileTypes");
    fileTypes_->setHeaderHidden(true);
    connect(fileTypes_, &QTreeWidget::currentItemChanged, this, &TfrmSettings::fileTypeSelected);
    layout->addWidget(fileTypes_, 1);
    auto* side = new QVBoxLayout;
    // Each side button takes the full column width and is added to the side column in call order.
    const auto button = [&](const char* name, const char* text) {
        auto* created = widgets::makeControl<QToolButton>(page, name);
        created->setText(text);
        created->setToolButtonStyle(Qt::ToolButtonTextOnly);
        created->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        side->addWidget(created);
        return created;
    };
    connect(button("btnAddAscii", "Add ASCII"), &QToolButton::clicked, this, [this] { addFileType(true); });
    connect(button("btnAddBinary", "Add Binary"), &QToolButton::clicked, this,
            [this] { addFileType(false); });
    removeType_ = button("btnRemoveType", "Remove");
    connect(removeType_, &QToolButton::clicked, this, [this] {
        QTreeWidgetItem* item = fileTypes_->currentItem();
        // Only extension items, which have a parent, are deleted. The two roots stay, so
        // saveSettings and addFileType can always use them.
        if (item && item->parent())
            delete item;
        // Called directly so the buttons and label reflect the tree after the deletion.
        fileTypeSelected();
    });
    advancedType_ = button("btnAdvanced", "Advanced");
    connect(advancedType_, &QToolButton::clicked, this, &TfrmSettings::editFileType);
    permission_ = widgets::makeLabel(page, "lblPermission", {});
    side->addWidget(permission_);
    side->addStretch();
    layout->addLayout(side);
    return page;
}

QWidget* TfrmSettings::buildSynchronizationPage() {
    auto* page = widgets::makeControl<QWidget>(static_cast<QWidget*>(nullptr), "TabSynchronization");
    auto* layout = new QVBoxLayout(page);
    for (const bool upload : {true, false}) {
        auto* group =
            widgets::makeControl<QGroupBox>(page, upload ? "gbUploadSync" : "gbDownloadSync",
                                            upload ? "Upload synchronization" : "Download synchronization");
        auto* groupLayout = new QVBoxLayout(group);
        // Four choices per direction, named ulpOpt0 to 3 and dnlOpt0 to 3, with texts from the
        // message catalogue under the same keys. The position in uploadSync_ or downloadSync_ is
        // the stored level.
        for (int choice = 0; choice < 4; ++choice) {
            const std::string key = (upload ? "ulpOpt" : "dnlOpt") + std::to_string(choice);
            auto* radio = widgets::makeControl<QRadioButton>(group, key.c_str(), widgets::message(key));
            groupLayout->addWidget(radio);
            (upload ? uploadSync_ : downloadSync_).push_back(radio);
        }
        layout->addWidget(group);
    }
    layout->addStretch();
    return page;
}

QWidget* TfrmSettings::buildSshPage() {
    auto* page = widgets::makeControl<QWidget>(static_cast<QWidget*>(nullptr), "TabSSH");
    auto* layout = new QVBoxLayout(page);
    compression_ = widgets::makeControl<QCheckBox>(page, "cbCompression", "Enable compression");
    sshPort_ = numberBox(page, "edSshPort");
    acceptNewKeys_ = widgets::makeControl<QCheckBox>(page, "cbAcceptNewKeys",
                                                     "Accept new keys w/o confirmation (recommended)");
    acceptDiffKeys_ = widgets::makeControl<QCheckBox>(
        page, "cbAcceptDiffKeys", "Accept changed keys w/o confirmation (NOT recommended)");
    removeKeys_ = widgets::makeControl<QCheckBox>(page, "cbRemoveKeys", "Remove server keys on session end");
    layout->addWidget(compression_);
    auto* port = new QHBoxLayout;
    port->addWidget(widgets::makeLabel(page, "lblSshPort", "Default port"));
    port->addWidget(sshPort_);
    port->addStretch();
    layout->addLayout(port);
    layout->addWidget(acceptNewKeys_);
    layout->addWidget(acceptDiffKeys_);
    layout->addWidget(removeKeys_);
    layout->addStretch();
    return page;
}

QWidget* TfrmSettings::buildWebDavPage() {
    auto* page = widgets::makeControl<QWidget>(static_cast<QWidget*>(nullptr), "TabWebDAV");
    auto* layout = new QVBoxLayout(page);
    auto* tcp = widgets::makeControl<QGroupBox>(page, "gbTcpIp", "TCP/IP");
    auto* tcpLayout = new QHBoxLayout(tcp);
    davPort_ = numberBox(tcp, "edDavPort");
    tcpLayout->addWidget(widgets::makeLabel(tcp, "lblDavPort", "Default port"));
    tcpLayout->addWidget(davPort_);
    tcpLayout->addWidget(widgets::makeControl<QCheckBox>(tcp, "cbCookies", "Accept cookies"));
    tcpLayout->addStretch();
    layout->addWidget(tcp);
    auto* proxy = widgets::makeControl<QGroupBox>(page, "gbHttpProxy", "HTTP proxy");
    auto* form = new QFormLayout(proxy);
    useProxy_ = widgets::makeControl<QCheckBox>(proxy, "cbUseProxy", "Enable proxy");
    davProxyServer_ = widgets::makeControl<QLineEdit>(proxy, "edDavProxyServer");
    davProxyPort_ = numberBox(proxy, "edDavProxyPort");
    useProxyLogin_ =
        widgets::makeControl<QCheckBox>(proxy, "cbUseProxyAuthorisation", "Enable proxy autentication");
    davUser_ = widgets::makeControl<QLineEdit>(proxy, "edDavUser");
    davPassword_ = widgets::makeControl<QLineEdit>(proxy, "edDavPassword");
    davPassword_->setEchoMode(QLineEdit::Password);
    ignoredHosts_ = widgets::makeControl<QLineEdit>(proxy, "edIgnoredHosts");
    ignoredHosts_->setToolTip("Use semicolons (;) to separate entries");
    // The WebDAV text fields hold at most 255 characters; the ignore list is not limited.
    for (QLineEdit* box : {davProxyServer_, davProxyPort_, davUser_, davPassword_})
        box->setMaxLength(255);
    form->addRow(useProxy_);
    form->addRow(widgets::makeLabel(proxy, "lblDavProxyServer", "Proxy server"), davProxyServer_);
    form->addRow(widgets::makeLabel(proxy, "lblDavProxyPort", "Proxy port"), davProxyPort_);
    form->addRow(useProxyLogin_);
    form->addRow(widgets::makeLabel(proxy, "lblDavUser", "Username"), davUser_);
    form->addRow(widgets::makeLabel(proxy, "lblDavPassword", "Password"), davPassword_);
    form->addRow(widgets::makeLabel(proxy, "lblIgnoredHosts", "Ignore proxy for addresses beginning with"),
                 ignoredHosts_);
    layout->addWidget(proxy);
    layout->addStretch();
    // What marks the WebDAV settings as changed; the ignore list alone does not.
    const auto mark = [this] {
        // Set by user clicks and by any text change, including setText while loading, which is why
        // loadSettings clears it after reading the group.
        davChanged_ = true;
    };
    // clicked, not toggled: setting the boxes while loading does not mark the settings as changed.
    connect(useProxy_, &QCheckBox::clicked, this, mark);
    connect(useProxyLogin_, &QCheckBox::clicked, this, mark);
    for (QLineEdit* box : {davPort_, davProxyServer_, davProxyPort_, davUser_, davPassword_})
        connect(box, &QLineEdit::textChanged, this, mark);
    // toggled also fires on setChecked, so loaded values enable and disable the dependent fields
    // too.
    connect(useProxy_, &QCheckBox::toggled, this, &TfrmSettings::updateStates);
    connect(useProxyLogin_, &QCheckBox::toggled, this, &TfrmSettings::updateStates);
    return page;
}

QWidget* TfrmSettings::buildFilterPage() {
    auto* page = widgets::makeControl<QWidget>(static_cast<QWidget*>(nullptr), "TabFilter");
    auto* layout = new QVBoxLayout(page);
    // The download group comes first, then upload. masks_ therefore holds download-ignore,
    // download-allow, upload-ignore and upload-allow, and index i pairs with kMaskFiles[i] at load
    // and save.
    for (const bool download : {true, false}) {
        const QString verb = download ? "Download" : "Upload";
        auto* group =
            widgets::makeControl<QGroupBox>(page, download ? "gbDownloadFilter" : "gbUploadFilter", verb);
        auto* groupLayout = new QVBoxLayout(group);
        const QString texts[] = {verb + " all files",
                                 verb + " all files except listed below (semocolon-separated)",
                                 verb + " only files listed below (semocolon-separated)"};
        // A radio's index is the stored filter value: 0 all files, 1 all but the listed ones, 2
        // only the listed ones.
        for (int choice = 0; choice < 3; ++choice) {
            const std::string name = (download ? "rbDownload" : "rbUpload") + std::to_string(choice);
            auto* radio = widgets::makeControl<QRadioButton>(group, name.c_str(), texts[choice]);
            groupLayout->addWidget(radio);
            (download ? downloadFilter_ : uploadFilter_).push_back(radio);
            // Choices 1 and 2 each have a semicolon-separated list box below them.
            if (choice > 0) {
                const std::string boxName =
                    (download ? "edDownload" : "edUpload") + std::string(choice == 1 ? "Ignore" : "Allow");
                auto* box = widgets::makeControl<QLineEdit>(group, boxName.c_str());
                groupLayout->addWidget(box);
                masks_.push_back(box);
            }
        }
        layout->addWidget(group);
    }
    layout->addStretch();
    return page;
}

QWidget* TfrmSettings::buildThumbnailsPage() {
    auto* page = widgets::makeControl<QWidget>(static_cast<QWidget*>(nullptr), "TabThumbnails");
    auto* layout = new QHBoxLayout(page);
    auto* left = new QVBoxLayout;
    const char* types[] = {"Windows Bitmaps (*.bmp)", "JPEG Bitmaps (*.jpg; *.jpeg)", "GIF Images (*.gif)",
                           "PNG Images (*.png)", "Icons (*.ico)"};
    // The index in thumbTypes_ is the bit in ThumbExtensions: bmp 1, jpeg 2, gif 4, png 8, ico 16.
    for (int bit = 0; bit < 5; ++bit) {
        const std::string name = "cbThumb" + std::to_string(bit);
        thumbTypes_.push_back(widgets::makeControl<QCheckBox>(page, name.c_str(), types[bit]));
        left->addWidget(thumbTypes_.back());
    }
    limitSize_ = widgets::makeControl<QCheckBox>(page, "cbLimitSize", "Limit file size");
    limitSizeValue_ = numberBox(page, "edLimitSize");
    limitCount_ = widgets::makeControl<QCheckBox>(page, "cbLimitCount", "Limit count");
    limitCountValue_ = numberBox(page, "edLimitCount");
    auto* limits = new QFormLayout;
    limits->addRow(limitSize_);
    limits->addRow(widgets::makeLabel(page, "lblLimitSize", "Max. Size, Kb"), limitSizeValue_);
    limits->addRow(limitCount_);
    limits->addRow(widgets::makeLabel(page, "lblLimitCount", "Max. Count"), limitCountValue_);
    left->addLayout(limits);
    left->addStretch();
    layout->addLayout(left);
    // Each limit's value box is enabled only while its box is checked; updateStates does the
    // enabling.
    connect(limitSize_, &QCheckBox::toggled, this, &TfrmSettings::updateStates);
    connect(limitCount_, &QCheckBox::toggled, this, &TfrmSettings::updateStates);
    auto* cacheGroup = widgets::makeControl<QGroupBox>(page, "gbCache", "Cache control");
    auto* cacheLayout = new QVBoxLayout(cacheGroup);
    cache_ = widgets::makeControl<QTreeWidget>(cacheGroup, "tvCache");
    cache_->setHeaderHidden(true);
    // Checking a folder checks everything below it.
    connect(cache_, &QTreeWidget::itemChanged, this, [](QTreeWidgetItem* item, int) {
        // Each child changed emits itemChanged again, so the state runs down the whole subtree,
        // unchecking as well as checking. The comparison keeps a child that already agrees from
        // being set again.
        for (int child = 0; child < item->childCount(); ++child)
            if (item->child(child)->checkState(0) != item->checkState(0))
                item->child(child)->setCheckState(0, item->checkState(0));
    });
    auto* clear = widgets::makeControl<QPushButton>(cacheGroup, "btnClearCache", "Clear selected");
    connect(clear, &QPushButton::clicked, this, &TfrmSettings::clearSelectedCache);
    cacheLayout->addWidget(cache_);
    cacheLayout->addWidget(clear);
    layout->addWidget(cacheGroup, 1);
    return page;
}

QWidget* TfrmSettings::buildStartPage() {
    // Built without a parent and reparented into the stack; a tile click opens its page through
    // openTile.
    return new StartTiles(nullptr, [this](int tile) { openTile(tile); });
}

void TfrmSettings::fillThemes(const QStringList& themes, const QString& current) {
    themes_->clear();
    themes_->addItems(themes);
    // Matched ignoring case. An unknown name leaves the current selection unchanged.
    const auto found = themes_->findItems(current, Qt::MatchFixedString);
    if (!found.isEmpty())
        themes_->setCurrentItem(found.front());
}

QString TfrmSettings::selectedTheme() const {
    const QListWidgetItem* item = themes_->currentItem();
    return item ? item->text() : QString();
}

void TfrmSettings::importDesktopProxy(const DesktopProxySource& desktopProxy) {
    platform::RegistryStore store;
    // Nothing is imported when the registry file cannot be opened or already holds WebDAV
    // settings, so the desktop's proxy is taken once. The write's result is not reported.
    if (!store.open(locations_.registryFile).ok() || !stores::webDavSettingsMissing(store))
        return;
    // Without a source, the defaults of DesktopProxy are imported.
    const DesktopProxy proxy = desktopProxy ? desktopProxy() : DesktopProxy{};
    (void)stores::writeWebDavSettings(
        store, stores::importedProxySettings(proxy.enabled, proxy.server, locations_.dataFolder));
}

void TfrmSettings::readWebDavGroup() {
    platform::RegistryStore store;
    platform::RegistryOptions options;
    // Reading never creates the registry file; a failed open is not reported.
    options.createIfMissing = false;
    (void)store.open(locations_.registryFile, options);
    const stores::WebDavSettings dav = stores::readWebDavSettings(store, locations_.dataFolder);
    useProxy_->setChecked(dav.UseProxy);
    davProxyServer_->setText(QString::fromStdString(dav.Server));
    davProxyPort_->setText(QString::fromStdString(dav.Port));
    ignoredHosts_->setText(QString::fromStdString(dav.IgnoredHosts));
    useProxyLogin_->setChecked(dav.UseProxyAuthorisation);
    davUser_->setText(QString::fromStdString(dav.Username));
    davPassword_->setText(QString::fromStdString(dav.Password));
    davPort_->setText(QString::number(dav.DefPort));
    // Settings with no control of their own are kept in members. saveSettings writes them back
    // unchanged.
    boundPort_ = dav.BoundPort;
    boundIp_ = dav.BoundIP;
    davTimeout_ = dav.Timeout;
    logFile_ = dav.LogFile;
    useLog_ = dav.UseLog;
    maxLogSize_ = dav.MaxLogSize;
}

void TfrmSettings::loadSettings() {
    readWebDavGroup();
    // readWebDavGroup has just filled text boxes, whose textChanged marked the group changed; this
    // clears that mark.
    davChanged_ = false;
    platform::RegistryStore store;
    platform::RegistryOptions options;
    options.createIfMissing = false;
    (void)store.open(locations_.registryFile, options);
    // The file-type tree opens the registry file on its own.
    buildFileTypeTree();

    const stores::ConnectionSettings connection = stores::readConnectionSettings(store);
    timeout_->setText(QString::number(connection.Timeout));
    maxHistory_->setText(QString::number(connection.MaxHistory));
    // An unstored Passive leaves the box as it was.
    if (connection.Passive)
        passive_->setChecked(*connection.Passive);
    ftpPort_->setText(QString::number(connection.DefaultFTPPort));
    for (std::size_t choice = 0; choice < 4; ++choice) {
        // A stored level outside 0 to 3 checks none of the four.
        uploadSync_[choice]->setChecked(connection.FSynchLevelUp == static_cast<std::int64_t>(choice));
        downloadSync_[choice]->setChecked(connection.FSynchLevelDown == static_cast<std::int64_t>(choice));
    }
    if (connection.SSHEnableCompression)
        compression_->setChecked(*connection.SSHEnableCompression);
    sshPort_->setText(QString::number(connection.DefaultSSHPort));
    acceptNewKeys_->setChecked(connection.SSHAcceptNewKeys);
    acceptDiffKeys_->setChecked(connection.SSHAcceptDiffKeys);
    // The one box of two values: this change marks the WebDAV settings changed when they differ.
    davPort_->setText(QString::number(connection.DefaultDAVPort));

    const stores::FtpProxySettings proxy = stores::readFtpProxySettings(store);
    // Outside 0 to 5 nothing is selected; saving then stores 0.
    proxyType_->setCurrentIndex(proxy.Type >= 0 && proxy.Type <= 5 ? static_cast<int>(proxy.Type) : -1);
    proxyServer_->setText(QString::fromStdString(proxy.Name));
    proxyPort_->setText(QString::number(proxy.Port));
    proxyUser_->setText(QString::fromStdString(proxy.User));
    // The box shows what ScramblePassword makes of the stored form; saveSettings converts back
    // with UnscramblePassword, using the same constants.
    proxyPassword_->setText(QString::fromStdString(
        stores::ScramblePassword(proxy.StoredPassword, stores::readScrambleConstants(store))));

    const stores::InterfaceSettings ui = stores::readInterfaceSettings(store);
    statusBar_->setChecked(ui.StatusBar);
    alwaysOnTop_->setChecked(ui.AlwaysOnTop);
    progressOnTop_->setChecked(ui.ProgressOnTop);
    showMessages_->setChecked(ui.ShowMessages);
    verboseLevel_->setCurrentIndex(
        ui.VerboseLevel >= 0 && ui.VerboseLevel <= 2 ? static_cast<int>(ui.VerboseLevel) : -1);
    // With no stored theme, the running style found by fillThemes stays selected. A stored name
    // missing from the list clears the selection.
    if (ui.Theme) {
        const auto found = themes_->findItems(QString::fromStdString(*ui.Theme), Qt::MatchFixedString);
        if (found.isEmpty())
            themes_->setCurrentRow(-1);
        else
            themes_->setCurrentItem(found.front());
    }
    removeKeys_->setChecked(ui.RemoveKeys);
    progressMode_->setCurrentIndex(
        ui.ProgressMode >= 0 && ui.ProgressMode <= 2 ? static_cast<int>(ui.ProgressMode) : -1);
    doubleClickMode_->setCurrentIndex(
        ui.DblClickMode >= 0 && ui.DblClickMode <= 3 ? static_cast<int>(ui.DblClickMode) : -1);
    for (std::size_t bit = 0; bit < thumbTypes_.size(); ++bit)
        thumbTypes_[bit]->setChecked((ui.ThumbExtensions & (1 << bit)) != 0);
    limitSize_->setChecked(ui.ThumbLimitSize);
    limitSizeValue_->setText(QString::number(ui.ThumbLimitSizeValue));
    limitCount_->setChecked(ui.ThumbLimitCount);
    limitCountValue_->setText(QString::number(ui.ThumbLimitCountValue));
    // A value outside the choices selects none of them.
    for (auto [radios, value] :
         {std::pair{&downloadFilter_, ui.DownloadFilter}, std::pair{&uploadFilter_, ui.UploadFilter}}) {
        // setChecked(false) cannot uncheck the checked button of an auto-exclusive set, so
        // exclusivity is switched off around it to clear all three.
        for (QRadioButton* radio : *radios) {
            radio->setAutoExclusive(false);
            radio->setChecked(false);
            radio->setAutoExclusive(true);
        }
        if (value >= 0 && value <= 2)
            (*radios)[static_cast<std::size_t>(value)]->setChecked(true);
    }
    // Each list box is filled from its own file in the clients folder.
    for (std::size_t mask = 0; mask < masks_.size(); ++mask)
        masks_[mask]->setText(QString::fromStdString(
            stores::readMaskLine(locations_.clientsFolder / std::string(stores::kMaskFiles[mask]))));

    // The cache tree, the enabled states and the start page are refreshed on every showing, so a
    // second showing starts afresh.
    buildCacheTree();
    updateStates();
    showStartPage();
}

void TfrmSettings::showEvent(QShowEvent* event) {
    // Recorded before loading, so reject can undo a style applied while the dialog is open.
    styleAtShowing_ = QApplication::style() ? QApplication::style()->name() : QString();
    loadSettings();
    QDialog::showEvent(event);
}

void TfrmSettings::showError(const QString& text) {
    message_ = widgets::createMessageBox(this, widgets::MessageKind::Error, text, QMessageBox::Ok);
    // open, not exec: the message shows without blocking saveSettings, which returns at once. Each
    // error replaces the pointer in message_.
    message_->open();
}

bool TfrmSettings::saveSettings() {
    // An empty proxy port is saved as 0.
    if (proxyPort_->text().trimmed().isEmpty())
        proxyPort_->setText("0");
    const std::optional<std::int64_t> port =
        core::wholeNumber<std::int64_t>(proxyPort_->text().toStdString());
    // setText bypasses the validator, so a stored value out of range can reach here. The check
    // runs before anything is written: the FTP page and its port box are shown, and the dialog
    // stays open.
    if (!port || *port < 0 || *port > 65535) {
        showPage(pgFtpSettings);
        proxyPort_->setFocus();
        showError("The proxy port must be a whole number from 0 to 65535.");
        return false;
    }
    platform::RegistryStore store;
    // If the registry file cannot be opened, nothing is written and the dialog stays open.
    if (const platform::RegistryResult opened = store.open(locations_.registryFile); !opened.ok()) {
        showError(QString::fromStdString(opened.error));
        return false;
    }
    std::string failures;
    // Failures are collected and the writes go on, so one failing group does not stop the others.
    const auto keep = [&failures](const std::string& error) {
        if (!error.empty())
            failures += error + "\n";
    };

    stores::FileTypeTables tables;
    // Each table follows its root's children in tree order: the extension text and the data kept
    // under Qt::UserRole. A type just added has no data yet and is stored with an empty string.
    for (auto [root, table] : {std::pair{asciiRoot_, &tables.ascii}, std::pair{binaryRoot_, &tables.binary}})
        for (int child = 0; child < root->childCount(); ++child)
            table->push_back({root->child(child)->text(0).toStdString(),
                              root->child(child)->data(0, Qt::UserRole).toString().toStdString()});
    keep(stores::writeFileTypes(store, tables).error);

    stores::ConnectionSettings connection;
    // Boxes that are not whole numbers fall back to 20 for the timeout and history, 21 FTP, 22 SSH
    // and 80 WebDAV.
    connection.Timeout = numberOr(timeout_, 20);
    connection.MaxHistory = numberOr(maxHistory_, 20);
    connection.Passive = passive_->isChecked();
    connection.DefaultFTPPort = numberOr(ftpPort_, 21);
    // When no radio of a direction is checked, its field keeps the value the struct starts with.
    for (std::size_t choice = 0; choice < 4; ++choice) {
        if (uploadSync_[choice]->isChecked())
            connection.FSynchLevelUp = static_cast<std::int64_t>(choice);
        if (downloadSync_[choice]->isChecked())
            connection.FSynchLevelDown = static_cast<std::int64_t>(choice);
    }
    connection.SSHEnableCompression = compression_->isChecked();
    connection.DefaultSSHPort = numberOr(sshPort_, 22);
    connection.SSHAcceptNewKeys = acceptNewKeys_->isChecked();
    connection.SSHAcceptDiffKeys = acceptDiffKeys_->isChecked();
    connection.DefaultDAVPort = numberOr(davPort_, 80);
    stores::FtpProxySettings proxy;
    // No selection (index -1) is stored as the first type.
    proxy.Type = std::max(0, proxyType_->currentIndex());
    proxy.Name = proxyServer_->text().toStdString();
    // Already checked to lie from 0 to 65535.
    proxy.Port = *port;
    proxy.User = proxyUser_->text().toStdString();
    proxy.StoredPassword = stores::UnscramblePassword(proxyPassword_->text().toStdString(),
                                                      stores::readScrambleConstants(store));
    keep(stores::writeConnectionSettings(store, connection, proxy).error);

    stores::InterfaceSettings ui;
    ui.StatusBar = statusBar_->isChecked();
    ui.AlwaysOnTop = alwaysOnTop_->isChecked();
    ui.ProgressOnTop = progressOnTop_->isChecked();
    ui.ShowMessages = showMessages_->isChecked();
    ui.VerboseLevel = verboseLevel_->currentIndex();
    // The first theme of the list is never stored: the one stored stays.
    if (themes_->currentRow() > 0)
        ui.Theme = selectedTheme().toStdString();
    ui.RemoveKeys = removeKeys_->isChecked();
    ui.ProgressMode = progressMode_->currentIndex();
    ui.DblClickMode = doubleClickMode_->currentIndex();
    ui.ThumbExtensions = 0;
    // Each checked box adds its bit. Example: bmp and png give 1 + 8 = 9, which loadSettings reads
    // back into the same two boxes.
    for (std::size_t bit = 0; bit < thumbTypes_.size(); ++bit)
        if (thumbTypes_[bit]->isChecked())
            ui.ThumbExtensions += 1 << bit;
    ui.ThumbLimitSize = limitSize_->isChecked();
    ui.ThumbLimitSizeValue = numberOr(limitSizeValue_, 64);
    ui.ThumbLimitCount = limitCount_->isChecked();
    ui.ThumbLimitCountValue = numberOr(limitCountValue_, 32);
    // The checked radio's index becomes the filter value; with none checked the field keeps its
    // starting value.
    for (auto [radios, value] :
         {std::pair{&downloadFilter_, &ui.DownloadFilter}, std::pair{&uploadFilter_, &ui.UploadFilter}})
        for (std::size_t choice = 0; choice < radios->size(); ++choice)
            if ((*radios)[choice]->isChecked())
                *value = static_cast<std::int64_t>(choice);
    keep(stores::writeInterfaceSettings(store, ui).error);
    // Each mask line is written to the file its index pairs with in kMaskFiles.
    for (std::size_t mask = 0; mask < masks_.size(); ++mask)
        keep(stores::writeMaskLine(locations_.clientsFolder / std::string(stores::kMaskFiles[mask]),
                                   masks_[mask]->text().toStdString())
                 .error);

    // Untouched WebDAV settings are not rewritten. When written, the fields without controls carry
    // what readWebDavGroup read.
    if (davChanged_) {
        stores::WebDavSettings dav;
        dav.UseProxy = useProxy_->isChecked();
        dav.Server = davProxyServer_->text().toStdString();
        dav.Port = davProxyPort_->text().toStdString();
        dav.IgnoredHosts = ignoredHosts_->text().toStdString();
        dav.UseProxyAuthorisation = useProxyLogin_->isChecked();
        dav.Username = davUser_->text().toStdString();
        dav.Password = davPassword_->text().toStdString();
        dav.DefPort = numberOr(davPort_, 80);
        dav.BoundPort = boundPort_;
        dav.BoundIP = boundIp_;
        dav.Timeout = davTimeout_;
        dav.LogFile = logFile_;
        dav.UseLog = useLog_;
        dav.MaxLogSize = maxLogSize_;
        keep(stores::writeWebDavSettings(store, dav).error);
    }
    // Writes that succeeded stay stored. The message lists each failure on its own line, and the
    // dialog stays open.
    if (!failures.empty()) {
        showError("The settings could not all be stored:\n" + QString::fromStdString(failures));
        return false;
    }
    return true;
}

void TfrmSettings::accept() {
    // The dialog closes only when every setting was stored; on failure saveSettings has already
    // shown why.
    if (saveSettings())
        QDialog::accept();
}

void TfrmSettings::reject() {
    // An empty recorded name, meaning no style at showing, changes nothing. Otherwise a style
    // changed by Apply is put back before closing.
    if (!styleAtShowing_.isEmpty() && QApplication::style() &&
        QApplication::style()->name() != styleAtShowing_)
        QApplication::setStyle(styleAtShowing_);
    QDialog::reject();
}

void TfrmSettings::buildFileTypeTree() {
    platform::RegistryStore store;
    platform::RegistryOptions options;
    options.createIfMissing = false;
    (void)store.open(locations_.registryFile, options);
    const stores::FileTypeTables tables = stores::readFileTypes(store);
    // clear deletes the old roots with everything under them, so asciiRoot_ and binaryRoot_ are
    // replaced right after.
    fileTypes_->clear();
    const QIcon drive = QFileIconProvider().icon(QAbstractFileIconProvider::Drive);
    const QMimeDatabase types;
    asciiRoot_ = new QTreeWidgetItem(fileTypes_, {"ASCII files"});
    binaryRoot_ = new QTreeWidgetItem(fileTypes_, {"Binary files"});
    for (auto [root, table] :
         {std::pair{asciiRoot_, &tables.ascii}, std::pair{binaryRoot_, &tables.binary}}) {
        root->setIcon(0, drive);
        for (const stores::FileTypeEntry& entry : *table) {
            auto* item = new QTreeWidgetItem(root, {QString::fromStdString(entry.extension)});
            item->setData(0, Qt::UserRole, QString::fromStdString(entry.data));
            // The icon comes from the desktop's type for the extension, matched by name only, as
            // in the permissions dialog.
            const QMimeType type =
                types.mimeTypeForFile("test" + item->text(0), QMimeDatabase::MatchExtension);
            item->setIcon(0, QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName())));
        }
        root->setExpanded(true);
    }
    // After the rebuild no item is current, so Remove and Advanced start disabled.
    fileTypeSelected();
}

void TfrmSettings::fileTypeSelected() {
    const QTreeWidgetItem* item = fileTypes_->currentItem();
    // Only extension items have a parent; selecting a root or nothing disables Remove and Advanced
    // and clears the label.
    const bool child = item && item->parent();
    removeType_->setEnabled(child);
    advancedType_->setEnabled(child);
    const QString data = child ? item->data(0, Qt::UserRole).toString() : QString();
    // Empty data shows nothing; the stored default value reads as server default, and any other
    // data is shown as it is.
    permission_->setText(data.isEmpty()         ? QString()
                         : data == "defaultval" ? "Permission: server default"
                                                : "Permission: " + data);
}

void TfrmSettings::addFileType(bool ascii) {
    const std::optional<QString> typed =
        widgets::askText(this, ascii ? "New ASCII filetype" : "New Binary filetype", "Type");
    // Cancel or a blank answer adds nothing.
    if (!typed || typed->trimmed().isEmpty())
        return;
    QString extension = typed->trimmed();
    // A leading dot is added when missing: "txt" becomes ".txt", matching how the tree and the
    // permissions dialog expect extensions.
    if (!extension.startsWith('.'))
        extension.prepend('.');
    auto* item = new QTreeWidgetItem(ascii ? asciiRoot_ : binaryRoot_, {extension});
    // Making it current fires currentItemChanged, which updates the buttons and the label.
    fileTypes_->setCurrentItem(item);
}

void TfrmSettings::editFileType() {
    QTreeWidgetItem* item = fileTypes_->currentItem();
    // Roots carry no permissions and are not edited.
    if (!item || !item->parent())
        return;
    // Cancel leaves the item's data as it was; OK stores the dialog's result, default value or
    // permission text, under Qt::UserRole.
    if (const auto edited =
            TfAdvFilleSettings::edit(item->text(0), item->data(0, Qt::UserRole).toString(), this)) {
        item->setData(0, Qt::UserRole, *edited);
        fileTypeSelected();
    }
}

void TfrmSettings::buildCacheTree() {
    cache_->clear();
    std::error_code error;
    const fs::path root = locations_.clientsFolder;
    std::map<fs::path, QTreeWidgetItem*> items;
    // The iterator yields a folder before its contents, so a folder's parent is already in the map
    // when it is reached. Folders directly below the clients folder have no parent in the map and
    // become top items. An error stops the walk and leaves a partial tree.
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error), end;
         !error && it != end; it.increment(error)) {
        // Links are never followed: the clients folder holds links to the programs.
        if (!fs::is_directory(it->symlink_status(error)))
            continue;
        const auto parent = items.find(it->path().parent_path());
        auto* item =
            parent == items.end()
                ? new QTreeWidgetItem(cache_, {QString::fromStdString(it->path().filename().string())})
                : new QTreeWidgetItem(parent->second,
                                      {QString::fromStdString(it->path().filename().string())});
        // The full path is kept for clearSelectedCache.
        item->setData(0, Qt::UserRole, QString::fromStdString(it->path().string()));
        item->setCheckState(0, Qt::Unchecked);
        items[it->path()] = item;
    }
    cache_->expandAll();
}

void TfrmSettings::clearSelectedCache() {
    std::vector<fs::path> folders;
    // Collects every checked folder in tree order, parents before their children.
    for (QTreeWidgetItemIterator it(cache_, QTreeWidgetItemIterator::Checked); *it; ++it)
        folders.emplace_back((*it)->data(0, Qt::UserRole).toString().toStdString());
    std::error_code error;
    for (const fs::path& folder : folders) {
        // Paths outside the clients folder and paths that are no longer real folders are skipped.
        if (!core::liesInside(locations_.clientsFolder, folder) ||
            !fs::is_directory(fs::symlink_status(folder, error)))
            continue;
        // Only regular files directly inside a checked folder are removed. Links and subfolders
        // stay unless those subfolders are checked too.
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
            if (fs::is_regular_file(it->symlink_status(error)))
                fs::remove(it->path(), error);
    }
    // The deepest folders first, so that a folder is empty when its turn comes.
    std::stable_sort(folders.begin(), folders.end(), [](const fs::path& a, const fs::path& b) {
        // Depth is the number of path parts: "/c/a/b" has four ("/", "c", "a", "b") and comes
        // before "/c/a" with three. Being stable, the sort keeps tree order among equal depths.
        return std::distance(a.begin(), a.end()) > std::distance(b.begin(), b.end());
    });
    // fs::remove deletes only empty folders, so one that still holds unchecked subfolders or links
    // stays.
    for (const fs::path& folder : folders)
        if (core::liesInside(locations_.clientsFolder, folder) &&
            fs::is_directory(fs::symlink_status(folder, error)))
            fs::remove(folder, error);
    // Rebuilt so the tree shows what is left, with everything unchecked.
    buildCacheTree();
}

void TfrmSettings::updateStates() {
    const bool proxy = useProxy_->isChecked();
    for (QWidget* control :
         std::initializer_list<QWidget*>{davProxyServer_, davProxyPort_, useProxyLogin_, ignoredHosts_})
        control->setEnabled(proxy);
    // The login fields need both the proxy and its authentication checked.
    davUser_->setEnabled(proxy && useProxyLogin_->isChecked());
    davPassword_->setEnabled(proxy && useProxyLogin_->isChecked());
    limitSizeValue_->setEnabled(limitSize_->isChecked());
    limitCountValue_->setEnabled(limitCount_->isChecked());
}

TfrmSettings::Page TfrmSettings::activePage() const {
    // Valid because pages were added in Page order.
    return static_cast<Page>(pages_->currentIndex());
}

void TfrmSettings::showPage(Page page) {
    // The history is not touched here; callers that move through it adjust historyPosition_ first.
    pages_->setCurrentIndex(page);
    pageLabel_->setText(pageCaption(page));
    updateNavigation();
}

void TfrmSettings::pushHistory(Page page) {
    // The caption is appended at the end of the list and becomes the current position.
    history_.append(pageCaption(page));
    historyPosition_ = static_cast<int>(history_.size()) - 1;
    showPage(page);
}

void TfrmSettings::openTile(int tile) {
    // Indices outside the tiles open nothing.
    if (tile >= 0 && tile < static_cast<int>(kTiles.size()))
        pushHistory(kTiles[static_cast<std::size_t>(tile)].page);
}

void TfrmSettings::showStartPage() {
    // The history restarts with the start page alone, so Back is disabled.
    history_ = {pageCaption(pgStartPage)};
    historyPosition_ = 0;
    showPage(pgStartPage);
}

void TfrmSettings::goBack() {
    if (historyPosition_ <= 0)
        return;
    --historyPosition_;
    // The caption is mapped back to its page; captions are distinct, so exactly one page matches.
    for (int page = 0; page < kPageCount; ++page)
        if (pageCaption(static_cast<Page>(page)) == history_[historyPosition_])
            showPage(static_cast<Page>(page));
}

void TfrmSettings::goForward() {
    // Nothing happens at the last entry.
    if (historyPosition_ + 1 >= history_.size())
        return;
    ++historyPosition_;
    for (int page = 0; page < kPageCount; ++page)
        if (pageCaption(static_cast<Page>(page)) == history_[historyPosition_])
            showPage(static_cast<Page>(page));
}

void TfrmSettings::updateNavigation() {
    // Back needs an entry before the current one, Forward one after it. Their tooltips name that
    // entry's caption after a message text.
    backButton_->setEnabled(historyPosition_ >= 1);
    forwardButton_->setEnabled(historyPosition_ + 1 < history_.size());
    backButton_->setToolTip(historyPosition_ >= 1
                                ? widgets::message("msgBackTo") + " " + history_[historyPosition_ - 1]
                                : QString());
    forwardButton_->setToolTip(historyPosition_ + 1 < history_.size()
                                   ? widgets::message("msgForwardTo") + " " + history_[historyPosition_ + 1]
                                   : QString());
}

} // namespace velmora::explorer
