// Renders the popover's cards as the popover shows them to "<folder>/card-<name>.png", for
// looking at:
//
//     QT_QPA_PLATFORM=xcb tarvo-card-shots <folder>
//
// The error card (a short reason, a long one, a team edition's, a failed video's), the sign-up reminder, the
// upload-completed card with its picture (and a team edition's, before its picture loaded), the
// card that asks before opened files are uploaded (one file; five, one of them with a long name),
// the choice of the edition that uploads dropped files, the card that says opened files were not
// uploaded (one changed after Upload; five that no installed application can upload).
#include "RecentUploadsFixture.h"
#include "menu/apps/AppInfo.h"
#include "menu/apps/Apps.h"
#include "menu/apps/TApp.h"
#include "menu/shell/PopoverWrapper.h"
#include "menu/ui/AlertCards.h"
#include "menu/ui/OpenInBrowserView.h"
#include "menu/ui/UploadConfirmationView.h"
#include "menu/ui/UploadSelectionView.h"
#include "tests/support/ShotFile.h"
#include "tests/support/TempXdg.h"
#include "tests/support/Wait.h"

#include <QApplication>
#include <QDir>
#include <QFile>

namespace {

using namespace tarvo::menu;
using Apps = Constants::Apps;

// Gives the view a popover of its own, shows it, waits until ready() holds and saves what the
// popover then looks like; the result is saveShot's. The default ready() is true at once, so only
// a card that loads something has to pass its own. Callers hand over a view made with new and do
// not delete it.
bool shoot(
    QWidget* view, const QString& folder, const QString& name,
    const std::function<bool()>& ready = [] { return true; }) {
    PopoverWrapper popover(PopoverOpening::asWindow);
    popover.setRootView(view);
    popover.show();
    QApplication::processEvents();
    // The fit comes after the show and a round of events, so pending layout requests are handled
    // before the content is measured.
    popover.fitToContent();
    tarvo::test::waitUntil(ready);
    // A change that came with ready(), such as a loaded picture, may have asked for a repaint or a
    // new layout; this round carries it out before the shot is saved.
    QApplication::processEvents();
    return tarvo::test::saveShot(popover, tarvo::test::shotPath(folder, QStringLiteral("card"), name));
}

// Some cards need a router to be made, but no button is pressed here, so both calls do nothing.
class NoRouter final : public Router {
public:
    void showInPopover(const RootView&) override {}
    void closePopover() override {}
};

}  // namespace

// Returns 2 when the arguments give no folder to write to, 1 when at least one shot failed and 0
// when all were saved.
int main(int argc, char** argv) {
    QApplication application(argc, argv);
    // Read after the QApplication is made, which takes the options meant for Qt out of argc and
    // argv.
    const auto arguments = tarvo::test::shotArguments(argc, argv);
    if (!arguments) return 2;
    const QString folder = arguments->folder;
    bool ok = shoot(new ErrorAlertView(TrError{QStringLiteral("The network connection was lost."), -1005},
                                       Constants::appInfo(Apps::tarvo)),
                    folder, QStringLiteral("error"));
    // In this and the later shots shoot() stands left of "&& ok", so one failed card does not keep
    // the rest from being rendered. Written as "ok && shoot(...)", the first failure would skip
    // them. The <b> in the reason should be seen as typed, since the card shows plain text.
    ok = shoot(new ErrorAlertView(
                   TrError{QStringLiteral("The server could not take the upload: the file is larger than your plan "
                                          "allows (<b>250 MB</b>). Remove older captures or choose a smaller area, "
                                          "then try again."),
                           413},
                   Constants::appInfo(Apps::tarvoVideoPloxa)),
               folder, QStringLiteral("error-long-team")) &&
         ok;
    // Without a reason the card is down to its headline.
    ok = shoot(new ErrorAlertView(TrError{QString(), 0}, Constants::appInfo(Apps::tarvo)), folder,
               QStringLiteral("error-empty")) &&
         ok;
    // The third value is the folder where the recording stays; it makes the card add the line
    // naming that folder and the button that shows it.
    ok = shoot(new ErrorAlertView(TrError{QStringLiteral("Could not connect to the server."), -1004,
                                          QDir::homePath() + QStringLiteral("/.cache/com.tarvo.gif/Videos")},
                                  Constants::appInfo(Apps::tarvoVideo)),
               folder, QStringLiteral("error-video")) &&
         ok;
    ok = shoot(new SignUpReminderView({}), folder, QStringLiteral("sign-up")) && ok;

    // The upload-completed card reads its picture where the still-capture application keeps them.
    tarvo::test::TempXdg xdg;
    // Lies under the temporary cache home, so the user's own captures are not touched.
    const QString captures = xdg.cacheHome() + QStringLiteral("/com.tarvo.mac/Captures");
    QDir().mkpath(captures);
    // mkpath leaves the folder's mode to the umask; this narrows it to the owner alone.
    QFile::setPermissions(captures, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    auto model = tarvo::test::makeStripModel();
    const QString shot = tarvo::test::writePicture(captures + QStringLiteral("/shot.png"), {1600, 900},
                                                   QColor(0x2f, 0x80, 0xed), QColor(0x9b, 0x51, 0xe0));
    const QString link = QStringLiteral("https://tarvo.app/i/shot");
    tarvo::test::addRecent(*model, tarvo::test::upload(shot, Apps::tarvo), link);
    tarvo::test::ServiceLog log;
    // Makes an upload-completed card for an edition and a picture path. The cards share the link,
    // the model and the log, which are declared before them and outlive every shot.
    const auto completed = [&](Apps app, const QString& path) {
        return new OpenInBrowserView({.app = Constants::appInfo(app),
                                      .url = QUrl(link),
                                      .filePath = path,
                                      .dismiss = [] {},
                                      .uploads = model.get(),
                                      .services = log.services(),
                                      .timing = {}});
    };
    // The pointer is kept because ready() asks the card for its image; it is used only while
    // shoot() has the card on show.
    auto* card = completed(Apps::tarvo, shot);
    ok = shoot(card, folder, QStringLiteral("upload-completed"), [card] { return !card->image().isNull(); }) && ok;
    // No file is written at this path and no ready() is passed, so the shot catches the card
    // without its picture.
    ok = shoot(completed(Apps::tarvoPloxa, captures + QStringLiteral("/not-yet.png")), folder,
               QStringLiteral("upload-completed-loading-team")) &&
         ok;
    NoRouter router;
    ok = shoot(new UploadSelectionView(router, {{QStringLiteral("/tmp/a.png"), QStringLiteral("a.png")}},
                                       [](const TApp&, const QString&, const QString&) { return true; }),
               folder, QStringLiteral("upload-selection")) &&
         ok;
    // The second name is 8 + 60 + 4 = 72 characters long, to show how a card shortens it. None of
    // these paths is created here.
    const std::vector<FileToUpload> five = {
        {QStringLiteral("/tmp/1"), QStringLiteral("Screenshot 2024-05-02 at 10.14.07.png")},
        {QStringLiteral("/tmp/2"), QStringLiteral("holiday-") + QString(60, QLatin1Char('x')) + QStringLiteral(".jpg")},
        {QStringLiteral("/tmp/3"), QStringLiteral("demo.mov")},
        {QStringLiteral("/tmp/4"), QStringLiteral("d.png")},
        {QStringLiteral("/tmp/5"), QStringLiteral("e.png")}};
    // Only the first of the five files, for the wording used with a single file.
    ok = shoot(new UploadConfirmationView({.router = &router, .files = {five[0]}, .answered = {}}), folder,
               QStringLiteral("upload-confirmation")) &&
         ok;
    ok = shoot(new UploadConfirmationView({.router = &router, .files = five, .answered = {}}), folder,
               QStringLiteral("upload-confirmation-five")) &&
         ok;
    ok = shoot(new UploadSelectionView(router, five, [](const TApp&, const QString&, const QString&) { return true; }),
               folder, QStringLiteral("upload-selection-five")) &&
         ok;
    ok = shoot(new NotUploadedView(NotUploadedReason::filesChanged, {five[0]}), folder,
               QStringLiteral("not-uploaded-changed")) &&
         ok;
    ok = shoot(new NotUploadedView(NotUploadedReason::noUploader, five), folder,
               QStringLiteral("not-uploaded-no-uploader-five")) &&
         ok;
    return ok ? 0 : 1;
}
