// Screenshots of the settings dialog as a user sees it on an X display: the start page and the
// file-type page. Run under xvfb-run:  explorer_ui_settings_screenshots OUTPUT_FOLDER
#include "explorer/ui/settings_dialog.hpp"
#include "platform/registry.hpp"
#include "stores/settings_store.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QIcon>
#include <QScreen>
#include <QTreeWidget>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

// Keeps the event loop running for the given time so the window is mapped and painted before the
// grab; each processEvents pass waits at most 20 ms.
void settle(int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

bool shoot(const std::filesystem::path& file) {
    // grabWindow(0) grabs the whole primary screen, so the dialog's place on screen decides where
    // it shows; save returns false when the PNG cannot be written.
    return QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromStdString(file.string()), "PNG");
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    // A bare X server names no icon theme; a desktop would.
    QIcon::setFallbackThemeName("Adwaita");
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        // Exit status 2 for wrong usage; 1 for a failed setup or a failed screenshot.
        return 2;
    }
    const std::filesystem::path output = argv[1];
    // mkdtemp replaces the XXXXXX in place, so the pattern must be a writable array.
    char scratchPattern[] = "/tmp/velmora-settings-shots-XXXXXX";
    if (::mkdtemp(scratchPattern) == nullptr)
        return 1;
    const std::filesystem::path scratch = scratchPattern;
    velmora::explorer::SettingsLocations locations{scratch / "registry.db", scratch / "bin",
                                                   scratch / "data"};
    // An empty host folder gives the cache tree an entry.
    std::filesystem::create_directories(locations.clientsFolder / "cache" / "ftp.example.org");
    {
        // The store is closed at the end of this block, before the dialog opens the registry; the
        // write's status is discarded.
        velmora::platform::RegistryStore store;
        if (!store.open(locations.registryFile).ok())
            return 1;
        (void)velmora::stores::writeFileTypes(
            store, {{{".txt", "-rw-r--r--"}, {".html", "defaultval"}, {".csv", ""}},
                    {{".zip", "defaultval"}, {".png", "-rw-------"}, {".pdf", ""}}});
    }
    velmora::explorer::TfrmSettings dialog(locations, [] { return velmora::explorer::DesktopProxy{}; });
    dialog.move(40, 30);
    dialog.show();
    settle(800);
    bool saved = shoot(output / "settings-start-page.png");
    dialog.openTile(7);
    auto* tree = dialog.findChild<QTreeWidget*>("tvFileTypes");
    tree->setCurrentItem(tree->topLevelItem(0)->child(2));
    settle(500);
    // shoot runs before &&, so the second screenshot is taken even when the first failed.
    saved = shoot(output / "settings-file-types.png") && saved;
    // The scratch folder is removed whatever the screenshots' outcome.
    std::filesystem::remove_all(scratch);
    return saved ? 0 : 1;
}
