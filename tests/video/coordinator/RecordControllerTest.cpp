// The session windows on the offscreen platform with the standard two screens (OffscreenScreens.h).

#include "platform/core/Defaults.h"
#include "platform/ui/ScreenGeometry.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempXdg.h"
#include "tests/support/Wait.h"
#include "tests/video/controls/ControlsFakes.h"
#include "tests/video/controls/OffscreenScreens.h"
#include "tests/video/coordinator/SessionWindowsFakes.h"
#include "video/coordinator/RecordController.h"
#include "video/coordinator/TRFrameView.h"
#include "video/shell/BundleInfo.h"
#include "video/shell/Constants.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace tarvo::video;
using tarvo::test::BarFixture;
using tarvo::test::FakeSessionWindows;

using tarvo::test::kPrimaryScreen;
using tarvo::test::kSecondScreen;
using tarvo::test::screenAt;

// One session's windows: a bar on fakes, the coordinator's side, and the RecordController.
struct SessionFixture {
    SessionFixture() {
        RecordController::Dependencies deps;
        deps.alertPresenter = bar.alerts;
        deps.restorePreviousFrontmostApp = [this] { bar.engine->calls.push_back("restorePreviousFrontmostApp"); };
        controller = std::make_unique<RecordController>(std::move(deps));
        controller->setDelegate(&windows);
    }

    BarFixture bar;
    FakeSessionWindows windows{bar.bar.get()};
    std::unique_ptr<RecordController> controller;
};

using RecordControllerTest = tarvo::test::OffscreenScreensTest;

// Where the control window goes for areas of both screens. The expected places are worked out in
// Qt's coordinates (y down), apart from the code's own y-up arithmetic.
TEST_F(RecordControllerTest, ControlWindowTakesTheFirstPlaceBesideTheAreaThatFitsOnItsScreen) {
    enum class Place { below, above, left, right, inside };
    struct Case {
        const char* name;
        int screen;
        QRectF area;  // the screen's own coordinates, y up from its bottom edge
        Place place;
    };
    const Case cases[] = {
        {"an area in the middle", 0, {400, 300, 400, 200}, Place::below},
        {"an area at the bottom", 0, {300, 0, 400, 300}, Place::above},
        {"the screen's height, room at the left", 0, {700, 0, 400, 800}, Place::left},
        {"the screen's height, room at the right only", 0, {0, 0, 600, 800}, Place::right},
        {"an area narrower than the bar", 0, {600, 400, 100, 100}, Place::below},
        {"the whole display", 0, {0, 0, 1280, 800}, Place::inside},
        {"an area at the top of the second screen", 1, {100, 568, 500, 200}, Place::below},
        // Left of it lies the primary screen: the second screen's frame decides.
        {"the second screen's height at its left edge", 1, {0, 0, 300, 768}, Place::right},
        {"the whole second display", 1, {0, 0, 1024, 768}, Place::inside},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionFixture f;
        QScreen* screen = screenAt(c.screen);
        f.controller->startRecordingOnScreen(screen, c.area);
        TROverlayWindow* control = f.controller->controlWindow();
        ASSERT_NE(control, nullptr);

        const QSizeF bar = QSizeF(f.bar.bar->view()->sizeHint());
        constexpr qreal gap = 16;
        const QRect s = screen->geometry();
        const QRectF area(s.x() + c.area.x(), s.y() + s.height() - c.area.y() - c.area.height(), c.area.width(),
                          c.area.height());
        QPointF topLeft;
        switch (c.place) {
            case Place::below:
                topLeft = {area.center().x() - bar.width() / 2, area.bottom() + gap};
                break;
            case Place::above:
                topLeft = {area.center().x() - bar.width() / 2, area.top() - gap - bar.height()};
                break;
            case Place::left:
                topLeft = {area.left() - gap - bar.width(), area.center().y() - bar.height() / 2};
                break;
            case Place::right:
                topLeft = {area.right() + gap, area.center().y() - bar.height() / 2};
                break;
            case Place::inside:
                // Its bottom edge the bar's height less the gap above the area's bottom edge.
                topLeft = {area.center().x() - bar.width() / 2, area.bottom() - (bar.height() - gap) - bar.height()};
                break;
        }
        // Whole points on the screen: a half point may round either way.
        const QRect frame = control->frame();
        EXPECT_LE(std::abs(frame.x() - topLeft.x()), 0.5) << frame.x() << " for " << topLeft.x();
        EXPECT_LE(std::abs(frame.y() - topLeft.y()), 0.5) << frame.y() << " for " << topLeft.y();
        EXPECT_EQ(QSizeF(frame.size()), bar);
        if (c.place != Place::inside) {
            EXPECT_TRUE(s.contains(frame));
        }
        // The frame window covers the area's screen alone.
        ASSERT_NE(f.windows.frameWindow(), nullptr);
        EXPECT_EQ(f.windows.frameWindow()->frame(), s);
    }
}

TEST_F(RecordControllerTest, StartsTheRecordingWithTheFrameWindowAndTheBarInTheControlWindowShown) {
    plat::Defaults::suite(Constants::suitName()).setInteger(QStringLiteral("videoRecordingDurationSec"), 90);
    SessionFixture f;
    QScreen* screen = screenAt(1);
    const QRectF area(100, 200, 300, 150);
    f.controller->startRecordingOnScreen(screen, area);

    // The front goes back to the program the user had, before anything is recorded.
    const auto calls = f.bar.engine->calls;
    const auto restored = std::find(calls.begin(), calls.end(), "restorePreviousFrontmostApp");
    const auto started = std::find(calls.begin(), calls.end(), "start");
    EXPECT_TRUE(restored < started && started != calls.end()) << testing::PrintToString(calls);
    ASSERT_TRUE(f.bar.engine->lastStart);
    EXPECT_EQ(f.bar.engine->lastStart->screen, screen);
    EXPECT_EQ(f.bar.engine->lastStart->rect, area);
    EXPECT_EQ(f.bar.engine->lastStart->outputFilePath, f.bar.bar->filePath());
    EXPECT_EQ(f.bar.bar->screen(), screen);
    EXPECT_EQ(f.bar.bar->selectedRect(), area);
    EXPECT_EQ(f.bar.bar->maxRecordingTime(), 90);
    // The windows' level is the coordinator's to change.
    EXPECT_TRUE(f.windows.priorities.empty());

    TROverlayWindow* frame = f.windows.frameWindow();
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->isVisible());
    EXPECT_FALSE(frame->isKeyWindow()) << "a key window would hold the keyboard while the user works";
    EXPECT_FALSE(frame->acceptsMouseEvents());
    EXPECT_EQ(frame->level(), plat::ui::window_level::overlay);
    auto* view = qobject_cast<TRFrameView*>(frame->contentView());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->frameRect(), QRectF(99, 199, 302, 152));
    // The area, in the window's y-down coordinates, is cut out of it.
    EXPECT_EQ(frame->clearRegion(), QRegion(100, 768 - 200 - 150, 300, 150));

    TROverlayWindow* control = f.controller->controlWindow();
    ASSERT_NE(control, nullptr);
    // On the screen before the engine starts, which leaves the windows it finds then out of the movie.
    EXPECT_TRUE(control->isVisible());
    EXPECT_FALSE(control->isKeyWindow());
    EXPECT_TRUE(control->hasShadow());
    EXPECT_TRUE(control->isMovableByBackground());
    EXPECT_TRUE(control->acceptsMouseEvents());
    EXPECT_EQ(control->level(), plat::ui::window_level::overlay);
    EXPECT_EQ(control->contentView(), f.bar.bar->view());
    // The bar knows where it is now, in the global space.
    EXPECT_EQ(f.bar.bar->frameInScreenCoordinate(), control->frameRect());
}

TEST_F(RecordControllerTest, TheMovieGoesToANewNameInAPrivateFolderOfTheProgram) {
    const QString bundle = BundleInfo::bundleIdentifier();
    const QRegularExpression name(
        QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.mov$"));
    QStringList paths;
    for (int session = 0; session < 2; ++session) {
        SessionFixture f;
        f.controller->startRecordingOnScreen(screenAt(0), {0, 0, 1280, 800});
        paths.append(f.bar.bar->filePath());
    }
    for (const QString& path : paths) {
        const QFileInfo movie(path);
        EXPECT_TRUE(name.match(movie.fileName()).hasMatch()) << path.toStdString();
        // On the disk of the user's cache: the runtime directory is memory, capped at a tenth of it.
        EXPECT_EQ(movie.absolutePath(), QDir(xdg.cacheHome()).filePath(bundle + QStringLiteral("/tmp/") + bundle));
        // Only the owner may enter it.
        constexpr auto owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
        constexpr auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                                QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
        EXPECT_EQ(QFileInfo(movie.absolutePath()).permissions() & (owner | others), owner);
    }
    EXPECT_NE(paths[0], paths[1]);
}

// Without its folder a movie records nothing: the user is told, and the session ends as a cancel
// before any window shows or the engine starts.
TEST_F(RecordControllerTest, AFolderThatCannotBeHadEndsTheSession) {
    const QString bundle = BundleInfo::bundleIdentifier();
    using Environment = std::vector<std::unique_ptr<tarvo::test::ScopedEnv>>;
    struct Case {
        const char* name;
        // Spoils the movie folder of a fresh tree (`root`); what it sets stays for the case.
        std::function<void(const QString& folder, const QString& root, const QString& someoneElses,
                           Environment& environment)>
            spoil;
        bool namesTheFolder;
    };
    const Case cases[] = {
        {"a file where the folder goes",
         [](const QString& folder, const QString&, const QString&, Environment&) {
             QDir().mkpath(QFileInfo(folder).absolutePath());
             QFile file(folder);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
         },
         true},
        {"a link to someone else's folder",
         [](const QString& folder, const QString&, const QString& someoneElses, Environment&) {
             QDir().mkpath(QFileInfo(folder).absolutePath());
             ASSERT_TRUE(QFile::link(someoneElses, folder));
         },
         true},
        {"a file as the cache folder",
         [](const QString&, const QString& root, const QString&, Environment& environment) {
             const QString cacheFile = QDir(root).filePath(QStringLiteral("cache-file"));
             ASSERT_TRUE(QFile(cacheFile).open(QIODevice::WriteOnly));
             environment.push_back(std::make_unique<tarvo::test::ScopedEnv>("XDG_CACHE_HOME", cacheFile.toUtf8()));
         },
         false},
        {"a link in place of the program's temporary folder",
         [](const QString& folder, const QString&, const QString& someoneElses, Environment&) {
             const QString temporary = QFileInfo(folder).absolutePath();
             QDir().mkpath(QFileInfo(temporary).absolutePath());
             ASSERT_TRUE(QFile::link(someoneElses, temporary));
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tarvo::test::TempXdg tree;
        QTemporaryDir someoneElses;
        const QString folder = QDir(tree.cacheHome()).filePath(bundle + QStringLiteral("/tmp/") + bundle);
        Environment environment;
        c.spoil(folder, tree.root(), someoneElses.path(), environment);
        SessionFixture f;
        f.bar.bar->view();
        f.controller->startRecordingOnScreen(screenAt(0), {100, 100, 400, 300});

        ASSERT_EQ(f.bar.alerts->requests.size(), 1U);
        EXPECT_EQ(f.bar.alerts->requests[0].messageText,
                  QStringLiteral("The folder for the recording could not be created."));
        if (c.namesTheFolder) {
            EXPECT_EQ(f.bar.alerts->requests[0].informativeText, folder);
        }
        EXPECT_EQ(f.bar.delegate.takeEvents(), std::vector<std::string>{"didCancel"});
        EXPECT_TRUE(f.bar.bar->isStopped());
        EXPECT_EQ(f.windows.frameWindow(), nullptr);
        EXPECT_EQ(f.controller->controlWindow(), nullptr);
        EXPECT_FALSE(f.bar.engine->lastStart);
        EXPECT_TRUE(QDir(someoneElses.path()).isEmpty()) << "something was put into someone else's folder";
    }
}

// Without a control bar (the pointer was on no screen when the selection started) nothing is
// recorded, and the session ends as one whose recording failed to start, with the user told:
// otherwise the program would wait for it for ever and drop every later request.
TEST_F(RecordControllerTest, WithoutAControlBarTheSessionEndsAsAFailedStart) {
    SessionFixture f;
    FakeSessionWindows barless{nullptr};
    f.controller->setDelegate(&barless);
    f.controller->startRecordingOnScreen(screenAt(0), {100, 100, 400, 300});
    EXPECT_EQ(barless.failedStarts, 1);
    ASSERT_EQ(f.bar.alerts->requests.size(), 1U);
    EXPECT_EQ(f.bar.alerts->requests[0].messageText, QStringLiteral("Failed to save the video."));
    EXPECT_EQ(barless.frameWindow(), nullptr);
    EXPECT_EQ(f.controller->controlWindow(), nullptr);
    EXPECT_FALSE(f.bar.engine->lastStart);
}

// The frame view's pixels: dim outside, a one-point white line just outside the area, the area
// clear; a whole-screen area leaves nothing dimmed.
TEST_F(RecordControllerTest, FrameViewDimsOutsideOutlinesAndClearsTheArea) {
    const QColor dim(0, 0, 0, 102), white(255, 255, 255, 255), clear(0, 0, 0, 0);
    struct Probe {
        QPoint at;  // widget coordinates, y down
        QColor color;
    };
    struct Case {
        const char* name;
        QRectF area;  // the view's coordinates, y up
        std::vector<Probe> probes;
    };
    // A 200 × 100 view; the area (50, 30, 60, 30) covers widget rows 40 to 69, columns 50 to 109.
    const Case cases[] = {
        {"an area",
         {50, 30, 60, 30},
         {{{10, 10}, dim},
          {{48, 55}, dim},
          {{49, 55}, white},
          {{50, 55}, clear},
          {{109, 55}, clear},
          {{110, 55}, white},
          {{111, 55}, dim},
          {{80, 38}, dim},
          {{80, 39}, white},
          {{80, 40}, clear},
          {{80, 69}, clear},
          {{80, 70}, white},
          {{80, 71}, dim},
          {{49, 39}, white},
          {{110, 70}, white}}},
        {"the whole view", {0, 0, 200, 100}, {{{0, 0}, clear}, {{199, 99}, clear}, {{100, 50}, clear}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TRFrameView view;
        view.resize(200, 100);
        view.setFrameRect(c.area.adjusted(-1, -1, 1, 1));
        QImage image(view.size(), QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        view.render(&image, {}, {}, QWidget::DrawChildren);
        for (const Probe& probe : c.probes) {
            EXPECT_EQ(image.pixelColor(probe.at), probe.color)
                << probe.at.x() << "," << probe.at.y() << " is "
                << image.pixelColor(probe.at).name(QColor::HexArgb).toStdString();
        }
        EXPECT_EQ(view.clearRect(), plat::ui::toWidgetRect(plat::ui::flipped(c.area, 100)));
    }
}

}  // namespace
