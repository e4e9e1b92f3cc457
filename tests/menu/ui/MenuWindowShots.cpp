// Screenshots of Tarvo Menu's own windows on a desktop of its own (Xvfb, openbox, the sample
// windows of other programs below), for looking at: the welcome card and the acknowledgements
// window showing a package's copyright file, each without and with a compositing manager.
//
//     tarvo-menu-window-shots <folder>   writes <folder>/menu-welcome{,-composited}.png and
//                                        menu-licenses{,-composited}.png
#include "menu/shell/Licenses.h"
#include "menu/ui/LicensesWindow.h"
#include "menu/ui/MenuColors.h"
#include "menu/ui/OnboardingWindows.h"
#include "tests/menu/ui/TrayIconOnDesktop.h"
#include "tests/support/Wait.h"
#include "tests/support/desktop/DesktopShots.h"

#include <QGuiApplication>
#include <QListWidget>
#include <QPointer>

namespace {

using namespace tarvo;
using test::ui::PrivateDesktop;

}  // namespace

int main(int argc, char** argv) {
    return test::ui::runShotTool(argc, argv, [](PrivateDesktop& desktop, const QDir& folder) {
        test::ui::showSampleWindows(desktop);
        bool ok = true;
        // The plain pass comes first, since the compositor is started in the second and stopped
        // after the loop.
        for (const bool composited : {false, true}) {
            const QString suffix = composited ? QStringLiteral("-composited") : QString();
            // The call stands before "&& ok" so that it is made even after an earlier failure; the
            // other way round it would be skipped. The saves and the final stop are written the
            // same way.
            if (composited) ok = desktop.startCompositor() && ok;
            {
                // Links of the card go to a stub that reports success, so no browser opens.
                menu::OnboardingWindows windows([](const QUrl&) { return true; });
                QPointer<menu::OnboardingWindow> card = windows.showOnboarding();
                // Where the whole card fits on the screen.
                card->move(140, 19);
                // A point 12 pixels in from the card's right edge and 12 down from its top, where
                // the accent colour is expected once the card is painted.
                const QPoint inside(menu::MenuOnboardingView::kSize.width() - 12, 12);
                const QColor accent = menu::colors::accent(card->rootView()->palette());
                // Reads the real screen, since a window can be shown before its contents have
                // arrived there. When the wait runs out, saveShot() is still called and told so
                // through ready.
                const bool ready = test::waitUntil([&] {
                    test::ui::syncQt();
                    return test::ui::near(desktop.pixelAt(card->mapToGlobal(inside)), accent);
                });
                ok = test::saveShot(desktop.screenshot(),
                                    folder.filePath(QStringLiteral("menu-welcome%1.png").arg(suffix)), ready) &&
                     ok;
                windows.close();
            }
            {
                QPointer<menu::LicensesWindow> window = menu::LicensesWindow::open(
                    [] { return menu::loadLicenses(QStringLiteral(TARVO_MENU_LICENSES_DOCUMENT)); });
                const auto packages =
                    window->listView()->list()->findItems(QStringLiteral("zlib"), Qt::MatchStartsWith);
                // Picks the first package whose name starts with "zlib", or the first row when
                // there is none.
                window->listView()->list()->setCurrentRow(
                    packages.isEmpty() ? 0 : window->listView()->list()->row(packages.first()));
                const bool ready = test::waitUntil([&] {
                    // The window must have the focus as well as be on the screen, so that the
                    // picture shows it as the active one.
                    return QGuiApplication::focusWindow() == window->windowHandle() &&
                           test::ui::isOnScreen(desktop, *window);
                });
                ok = test::saveShot(desktop.screenshot(),
                                    folder.filePath(QStringLiteral("menu-licenses%1.png").arg(suffix)), ready) &&
                     ok;
                window->close();
                // The pointer turns null once the window is deleted. Waiting for that keeps this
                // window out of the next pass.
                test::waitUntil([&] { return window.isNull(); });
            }
        }
        ok = desktop.stopCompositor() && ok;
        return ok;
    });
}
