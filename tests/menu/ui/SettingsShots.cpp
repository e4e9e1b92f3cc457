// Renders the settings screen (closed and with its shortcuts open), the shortcut recorder in its
// states and the acknowledgements window with the build's document to "<folder>/<prefix>-<name>.png", for looking at.
// It keeps its settings in a temporary folder of its own. Run it on the X server whose keyboard layout names the keys:
//
//     QT_QPA_PLATFORM=xcb tarvo-settings-shots <folder> [prefix]
#include "menu/shell/LaunchAtLogin.h"
#include "menu/shell/SettingsModel.h"
#include "menu/shell/VersionsModel.h"
#include "menu/ui/LicensesWindow.h"
#include "menu/ui/RegisterHotKeyView.h"
#include "menu/ui/SettingsView.h"
#include "shared/TarvoAppDestination.h"
#include "tests/menu/shell/StatusItemFakes.h"
#include "tests/support/ShotFile.h"

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QListWidget>
#include <QTemporaryDir>

namespace {

using namespace tarvo::menu;

constexpr int kPopoverWidth = 400;  // points: the popover's width

using tarvo::test::NoLoginItem;

// One object stands in for both the router and the panel. The empty bodies drop whatever a view
// asks of them, so showing, sizing and hiding stay with save() and main().
class NoRouter : public Router, public ContainerPanel {
public:
    void showInPopover(const RootView&) override {}
    void closePopover() override {}
    void resizePopoverAsync() override {}
};

// Leaves the widget hidden, so a caller that goes on using the same view has to show it again
// first. Returns whether the picture was saved.
bool save(QWidget& widget, const QString& folder, const QString& prefix, const QString& name) {
    widget.setFixedWidth(kPopoverWidth);
    widget.setAutoFillBackground(true);
    widget.show();
    // The layouts take what was typed into account first.
    QApplication::processEvents();
    // The width is already fixed, so only the height can follow the content here. The second round
    // of events lets the new size reach the children before the picture is taken.
    widget.adjustSize();
    QApplication::processEvents();
    const bool saved = tarvo::test::saveShot(widget, tarvo::test::shotPath(folder, prefix, name));
    widget.hide();
    return saved;
}

// A key as the X server reports it: its X key code and the modifiers.
void press(QWidget& view, quint32 xKeycode, int qtKey, Qt::KeyboardModifiers modifiers) {
    // The X key code travels as the event's native scan code; the native virtual key and native
    // modifiers stay 0 and no text is given. sendEvent() delivers at once, so the view has handled
    // the key when press() returns.
    QKeyEvent event(QEvent::KeyPress, qtKey, modifiers, xKeycode, 0, 0);
    QApplication::sendEvent(&view, &event);
}

}  // namespace

int main(int argc, char* argv[]) {
    // Declared first, so it is destroyed last: the folder outlives the application and all the
    // models below.
    QTemporaryDir home;
    // Has to come before the application and the models, so that a lookup of the settings folder
    // already finds the temporary one.
    qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit());
    QApplication application(argc, argv);
    const auto arguments = tarvo::test::shotArguments(argc, argv, QStringLiteral("settings"));
    // 2 means unusable arguments; a picture that could not be saved gives 1 at the end.
    if (!arguments) return 2;
    const QString folder = arguments->folder;
    const QString prefix = arguments->prefix;

    NoLoginItem loginItem;
    SettingsModel settings(loginItem);
    settings.setClipboardCopyMode(ClipboardCopyMode::directLink);
    plat::x11::GlobalHotKeys hotKeys;
    HotKeyModel hotKeyModel({plat::Defaults::standard(QStringLiteral("com.tarvo.menu")),
                             [](const QUrl&) { return true; }, &hotKeys, [](const ShortcutAction&) {}});
    // Leaves the second action without a key combination, so the open shortcut list also has an
    // unset entry to show.
    hotKeyModel.shortcutActions()[1]->setKeyCombo(std::nullopt);
    // Fixed answers keep the pictures independent of what is installed: 3.1.0 for tarvo, 2.4.1 for
    // any other destination.
    VersionsModel versions({[](tarvo::TarvoAppDestination destination, bool) {
                                return std::optional<QString>(
                                    destination == tarvo::TarvoAppDestination::tarvo ? "3.1.0" : "2.4.1");
                            },
                            [] { return false; }});
    NoRouter router;
    // The context holds plain pointers, so the router and models are declared outside the blocks
    // below and outlive each view.
    SettingsScreenContext context;
    context.router = &router;
    context.panel = &router;
    context.settings = &settings;
    context.versions = &versions;
    context.hotKeys = &hotKeyModel;
    context.services.openLicenses = [] {};

    bool saved = true;
    {
        SettingsView view(context);
        versions.reloadVersions();
        // The loop runs until the version arrives, so the first picture already has it. This
        // relies on the signal coming from the event loop: one emitted inside reloadVersions()
        // would precede this connection and leave exec() waiting.
        QObject::connect(&versions, &VersionsModel::ploxaVersionShortChanged, &application, &QApplication::quit);
        QApplication::exec();
        // save() stands left of && so that it runs even after an earlier failure: with saved
        // already false, the picture is still written and the result stays false.
        saved = save(view, folder, prefix, QStringLiteral("settings")) && saved;
        view.toggleShortcutSetting();
        QApplication::processEvents();
        saved = save(view, folder, prefix, QStringLiteral("settings-shortcuts")) && saved;
    }
    {
        // One view serves all the recorder pictures, so each key meets the state the previous one
        // left, and the order of the presses matters.
        RegisterHotKeyView view(context, hotKeyModel.shortcutActions()[3]);
        saved = save(view, folder, prefix, QStringLiteral("recorder")) && saved;
        view.show();
        press(view, 54, Qt::Key_C, Qt::ShiftModifier | Qt::AltModifier);  // the screenshot's
        saved = save(view, folder, prefix, QStringLiteral("recorder-taken")) && saved;
        view.show();
        press(view, 191, Qt::Key_F13, Qt::NoModifier);
        saved = save(view, folder, prefix, QStringLiteral("recorder-f13")) && saved;
        view.show();
        press(view, 38, Qt::Key_A, Qt::NoModifier);  // no modifier
        saved = save(view, folder, prefix, QStringLiteral("recorder-modifier")) && saved;
        view.show();
        press(view, 24, Qt::Key_Q, Qt::ControlModifier);  // on the list of common ones
        saved = save(view, folder, prefix, QStringLiteral("recorder-common")) && saved;
        view.show();
        press(view, 27, Qt::Key_R, Qt::MetaModifier | Qt::ShiftModifier);
        saved = save(view, folder, prefix, QStringLiteral("recorder-super")) && saved;
        view.show();
        press(view, 107, Qt::Key_Print, Qt::ShiftModifier);
        saved = save(view, folder, prefix, QStringLiteral("recorder-print")) && saved;
    }
    {
        LicensesWindow* window =
            LicensesWindow::open([] { return loadLicenses(QStringLiteral(TARVO_MENU_LICENSES_DOCUMENT)); });
        const auto packages = window->listView()->list()->findItems(QStringLiteral("ffmpeg"), Qt::MatchExactly);
        // Without an entry named exactly "ffmpeg" the selection stays as it was, and the picture
        // is still taken.
        if (!packages.isEmpty()) window->listView()->list()->setCurrentItem(packages.first());
        QApplication::processEvents();
        // Goes past save(), which would force the popover's 400 points on a window that has its
        // own size.
        const bool written =
            tarvo::test::saveShot(*window, tarvo::test::shotPath(folder, prefix, QStringLiteral("licenses")));
        saved = written && saved;
        // Deleted here, while the application still exists, as widgets must not outlive it.
        delete window;
    }
    return saved ? 0 : 1;
}
