// Renders the control bar in each of its states to "<folder>/bar-<state>.png", on a light
// backdrop so that its edges show, for looking at the artwork, sizes and colours.
//
//     QT_QPA_PLATFORM=offscreen tarvo-bar-shots <folder>
#include "tests/support/ShotFile.h"
#include "tests/support/TempXdg.h"
#include "tests/video/controls/ControlsFakes.h"
#include "video/controls/ControlButtons.h"
#include "video/controls/ControlImages.h"
#include "video/controls/RecordingTimeLabel.h"
#include "video/controls/TRProgressBar.h"
#include "video/shell/UserDefaultsHelper.h"

#include <QApplication>
#include <QDir>
#include <QPainter>

#include <functional>

namespace {

using namespace tarvo;

constexpr int kMargin = 12;  // points of backdrop around the bar

// Grabs the bar's widget and paints it 12 points in from each edge of a larger filled image, then
// returns whether the picture was written. The state becomes part of the file name.
bool save(video::TRRecordingViewController& bar, const QString& folder, const QString& state) {
    QWidget* view = bar.view();
    const QPixmap pixmap = view->grab();
    // The grabbed pixmap's size is in device pixels while the margin is in points, so only the
    // margin is multiplied by the ratio. At ratio 2 the image grows by 48 pixels each way, which
    // is 24 points. Setting the same ratio on the image lets the painter below work in points.
    QImage image(pixmap.size() + QSize(2 * kMargin, 2 * kMargin) * pixmap.devicePixelRatio(), QImage::Format_ARGB32);
    image.setDevicePixelRatio(pixmap.devicePixelRatio());
    image.fill(QColor(214, 216, 220));
    {
        // The inner scope ends the painter before the image is handed on for saving.
        QPainter painter(&image);
        painter.drawPixmap(QPoint(kMargin, kMargin), pixmap);
    }
    return test::saveShot(image, test::shotPath(folder, QStringLiteral("bar"), state));
}

// A bar made with the given settings, taken through `steps` and saved.
bool shoot(const QString& folder, const QString& state, bool micOn, bool systemAudioOn,
           const std::function<void(test::BarFixture&)>& steps) {
    // The settings are written before the fixture builds its bar, so the bar starts out with them
    // already in place.
    video::UserDefaultsHelper::setIsMicOn(micOn);
    video::UserDefaultsHelper::setIsSystemAudioOn(systemAudioOn);
    test::BarFixture f;
    f.bar->view();
    steps(f);
    return save(*f.bar, folder, state);
}

// Brings the bar to a running recording at the given second without waiting. The fixture's fake
// engine only logs the start and never calls back, so didStartRecording is called by hand. The
// clock is fake too, so the progress has to be refreshed after it is set.
void recordFor(test::BarFixture& f, double seconds) {
    f.bar->startRecording(600);
    f.bar->didStartRecording();
    f.clock.set(seconds);
    f.bar->updateProgressIndicator();
}

// Every image, four times its size, on the background of the button it goes on.
bool saveArtwork(const QString& folder) {
    constexpr int kZoom = 4;
    // Room for the largest image, 48 * 4 = 192, plus 8 pixels on each side, which makes 208.
    constexpr int kCell = 48 * kZoom + 16;
    // The number is the side shared by the row's images. Zero means that it is chosen by name in
    // the loop: 16 for the caret, 32 for the others.
    const std::pair<QStringList, int> sets[] = {
        {{"cancel", "cancel_disabled", "refresh", "refresh_disabled", "pause", "pause_disabled", "record", "check",
          "check_disabled"},
         48},
        {{"mic_0", "mic_1", "mic_2", "mic_3", "mic_muted", "sound_0", "sound_1", "sound_2", "sound_3"}, 32},
        {{"sound_muted", "camera_on", "camera_off", "caret_up"}, 0},
    };
    // Nine columns fit the longest rows, and there is one row per set. A tenth name in a set would
    // be painted outside the sheet, so the width must grow with it.
    QImage sheet(9 * kCell, 3 * kCell, QImage::Format_ARGB32);
    sheet.fill(QColor(31, 31, 31));
    QPainter painter(&sheet);
    painter.setRenderHint(QPainter::Antialiasing);
    int row = 0;
    for (const auto& [names, side] : sets) {
        int column = 0;
        for (const QString& name : names) {
            const int size = side ? side : (name == "caret_up" ? 16 : 32);
            const QRect cell(column * kCell + 8, row * kCell + 8, size * kZoom, size * kZoom);
            if (size == 48) {
                painter.setPen(Qt::NoPen);
                painter.setBrush(video::CircleButton::kDefaultBackgroundColor);
                painter.drawEllipse(cell);
            }
            // The image is requested at the enlarged size, so it is not a small pixmap stretched
            // to fill the cell.
            painter.drawPixmap(cell, video::controlImage(name, QSize(size, size) * kZoom, 1.0));
            painter.setPen(Qt::gray);
            painter.drawText(QPoint(cell.left(), row * kCell + kCell - 4), name);
            ++column;
        }
        ++row;
    }
    painter.end();
    return test::saveShot(sheet, test::shotPath(folder, QStringLiteral("bar"), QStringLiteral("artwork")));
}

}  // namespace

int main(int argc, char** argv) {
    // The platform is chosen when QApplication is constructed, so the default must be set before
    // that. A value already in the environment wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    const auto arguments = test::shotArguments(argc, argv);
    // Exit code 2 means unusable arguments, while 1 at the end means that at least one picture was
    // not saved.
    if (!arguments) return 2;
    const QString folder = arguments->folder;
    test::TempXdg xdg;  // the bar's switches write the settings; keep the user's own untouched

    bool ok = true;
    // The &= operator does not short-circuit, so a failed picture does not keep the later ones
    // from being made.
    ok &= shoot(folder, "ready", false, false, [](auto&) {});
    ok &= shoot(folder, "studio", false, false, [](auto& f) { f.bar->configureForStudio([] {}); });
    ok &= shoot(folder, "recording", false, false, [](auto& f) { recordFor(f, 83.4); });
    ok &= shoot(folder, "paused", false, false, [](auto& f) {
        recordFor(f, 245);
        f.bar->pauseRecording();
    });
    // The clock reaches the same 600 that recordFor passes to startRecording, so this shows the
    // bar at the end of its allowed span.
    ok &= shoot(folder, "stopped", true, true, [](auto& f) { recordFor(f, 600); });
    ok &= shoot(folder, "mic-on", true, false, [](auto& f) {
        recordFor(f, 12);
        f.bar->micButton()->nextIcon();
        f.bar->micButton()->nextIcon();
    });
    ok &= shoot(folder, "mic-off", false, false, [](auto& f) { recordFor(f, 12); });
    ok &= shoot(folder, "sound-on", false, true, [](auto& f) {
        recordFor(f, 12);
        f.bar->systemAudioButton()->nextIcon();
        f.bar->systemAudioButton()->nextIcon();
    });
    ok &= shoot(folder, "sound-off", false, false, [](auto& f) { recordFor(f, 12); });
    ok &= shoot(folder, "camera-on", false, false, [](auto& f) {
        recordFor(f, 12);
        f.bar->toggleCamera();
    });
    // Every frame of the two animations side by side with the still images, one toggle each.
    for (int frame = 0; frame < 4; ++frame) {
        // Each pass builds a new bar, so the steps do not add up between pictures: frame 0 makes
        // no step and frame 3 makes three.
        ok &= shoot(folder, QStringLiteral("frame-%1").arg(frame), true, true, [frame](auto& f) {
            for (int step = 0; step < frame; ++step) {
                f.bar->micButton()->nextIcon();
                f.bar->systemAudioButton()->nextIcon();
            }
        });
    }
    ok &= saveArtwork(folder);
    return ok ? 0 : 1;
}
