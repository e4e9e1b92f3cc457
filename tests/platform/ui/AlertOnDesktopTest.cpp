// An alert on the suite's two-monitor desktop: it opens on the monitor under the pointer, at the
// size it keeps, so that a click aimed at one of its buttons as soon as it shows lands on it.
#include "platform/ui/QtAlertPresenter.h"

#include "tests/support/Wait.h"
#include "tests/support/desktop/PrivateDesktop.h"

#include <QApplication>
#include <QCursor>
#include <QMessageBox>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

namespace {

using tarvo::test::waitUntil;
using tarvo::test::ui::PrivateDesktop;

TEST(AlertOnDesktopTest, OpensOnThePointersMonitorAtTheSizeItKeeps) {
    PrivateDesktop& desktop = *PrivateDesktop::current();
    const struct {
        const char* monitor;
        QRect frame;
    } cases[] = {
        {"primary", desktop.primaryMonitor()},
        {"left", desktop.leftMonitor()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.monitor);
        desktop.movePointer(c.frame.center());
        ASSERT_TRUE(waitUntil([&] { return QCursor::pos() == c.frame.center(); }));
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            const QSize shown = box->size();
            // Placed by the window manager and drawn: what the user sees.
            const bool placed = waitUntil(
                [&] { return box->frameGeometry().topLeft() != QPoint(0, 0) && box->windowHandle()->isExposed(); });
            EXPECT_TRUE(placed) << "the alert never showed";
            EXPECT_EQ(box->size(), shown) << "the alert changed its size after it showed";
            EXPECT_TRUE(c.frame.contains(box->geometry().center())) << "the alert is not on the pointer's monitor";
            box->done(QDialog::Rejected);
        });
        plat::QtAlertPresenter().present({.messageText = QStringLiteral("Unlink this computer from your account?"),
                                          .informativeText = QStringLiteral("Your captures stay online.")});
    }
}

}  // namespace
