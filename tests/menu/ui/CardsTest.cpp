// The cards of the popover offscreen: the alert card and the application icon, the error card (a
// reason from outside stays plain text; a failed video's folder and its button), the sign-up reminder's button, the
// card that asks before opened files are uploaded and the choice of edition, which both name the files, and
// the card that says why opened files were not uploaded.
#include "menu/apps/AppInfo.h"
#include "menu/apps/Apps.h"
#include "menu/apps/TApp.h"
#include "menu/shell/Analytics.h"
#include "menu/shell/PopoverWrapper.h"
#include "menu/shell/ServicePages.h"
#include "menu/ui/AlertCards.h"
#include "menu/ui/AlertView.h"
#include "menu/ui/Artwork.h"
#include "menu/ui/PlainButtons.h"
#include "menu/ui/UploadConfirmationView.h"
#include "menu/ui/UploadSelectionView.h"
#include "platform/core/Localization.h"
#include "tests/support/Wait.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

using namespace tarvo::menu;
using plat::L;
using Apps = Constants::Apps;

// Keeps the logged events in order instead of sending them. An event that comes with parameters,
// even an empty map, gets " with parameters" after its name, so comparing with the bare name also
// checks that none were passed.
class NotingAnalytics final : public Analytics {
public:
    void configure() override {}
    void logEvent(const QString& name, const std::optional<QVariantMap>& parameters) override {
        events << name + (parameters ? QStringLiteral(" with parameters") : QString());
    }
    QStringList events;
};

// Counts the calls and does nothing else: the view handed to showInPopover is not kept, and
// closePopover closes nothing, so a view under test is still there to be examined after its button
// was pressed.
class NotingRouter final : public Router {
public:
    void showInPopover(const RootView&) override { ++shown; }
    void closePopover() override { ++closed; }
    int shown = 0;
    int closed = 0;
};

// Every text a widget's labels show, in order.
QStringList shownTexts(const QWidget& widget) {
    QStringList texts;
    // The search goes through all levels below the widget, so labels inside the card and inside
    // buttons are found too.
    for (const QLabel* label : widget.findChildren<QLabel*>()) {
        // Asks whether the label would show if the widget did, so a hidden label is left out even
        // when the widget itself is not on screen. A visible label with an empty text is still
        // listed, as an empty string.
        if (label->isVisibleTo(&widget)) texts << label->text();
    }
    return texts;
}

// Lays the view out at the popover's width, as the popover does.
void layOut(QWidget& view) {
    // A view whose height depends on its width, because its text wraps, is asked for the height it
    // needs at 400; the others get the height of their size hint. The size is set before the show,
    // and the events run afterwards so that geometry can be read.
    view.resize(400, view.hasHeightForWidth() ? view.heightForWidth(400) : view.sizeHint().height());
    view.show();
    QApplication::processEvents();
}

// Runs the same geometry checks with an empty headline and with a real one: the empty one must not
// pull the content up or move the headline's place beside the icon.
TEST(AlertViewTest, TheContentSitsSixteenPointsUnderTheIconRowWhateverTheHeadline) {
    for (const QString& headline : {QString(), QStringLiteral("Upload completed")}) {
        auto* content = new QLabel(QStringLiteral("content"));
        AlertView card(false, cardTextLabel(headline), content);
        card.resize(300, card.sizeHint().height());
        card.show();
        QApplication::processEvents();
        EXPECT_TRUE(card.icon()->isVisible()) << "headline " << qPrintable(headline);
        EXPECT_EQ(card.icon()->name(), QStringLiteral("TarvoCircleIcon"));
        EXPECT_EQ(card.icon()->geometry().topLeft(), QPoint(AlertView::kPadding, AlertView::kPadding));
        // The row ends where the lower of the two ends, since either the icon or the headline may
        // be the taller.
        const int iconRowBottom = std::max(card.icon()->geometry().bottom(), card.headline()->geometry().bottom());
        // QRect::bottom() is the last row inside the rectangle, not the first below it, hence the
        // - 1. With the row's bottom at 55 and the content's top at 72, the gap is 72 - 55 - 1 =
        // 16.
        EXPECT_EQ(content->geometry().top() - iconRowBottom - 1, AlertView::kSpacing);
        // right() is likewise the icon's last column: + 1 steps to the first free one, and 8 is
        // the gap.
        EXPECT_EQ(card.headline()->geometry().left(), card.icon()->geometry().right() + 1 + 8)
            << "the headline right beside the icon";
    }
    // The first argument picks the icon: true gives the team edition's.
    AlertView team(true, new QLabel, new QLabel);
    EXPECT_EQ(team.icon()->name(), QStringLiteral("TarvoCircleIconPloxa"));
    // The checks above compare names only; these make sure that artwork exists under both names.
    EXPECT_TRUE(hasArtwork(ArtworkKind::image, QStringLiteral("TarvoCircleIcon")));
    EXPECT_TRUE(hasArtwork(ArtworkKind::image, QStringLiteral("TarvoCircleIconPloxa")));
}

// Checks the badge three ways: by what the icons report, by the two rectangles and by a pixel of
// the painted widgets.
TEST(AppIconTest, OnlyATeamEditionWearsTheBadgeOverTheIconsTopLeadingCorner) {
    AppIcon personal(Constants::appInfo(Apps::tarvo));
    AppIcon team(Constants::appInfo(Apps::tarvoPloxa));
    EXPECT_FALSE(personal.hasBadge());
    EXPECT_TRUE(team.hasBadge());
    EXPECT_EQ(team.iconName(), QStringLiteral("TarvoIcon"));
    EXPECT_TRUE(hasArtwork(ArtworkKind::image, team.iconName()));
    EXPECT_TRUE(hasArtwork(ArtworkKind::image, QStringLiteral("PloxaIcon")));
    // The personal icon has no badge but keeps the same size, so the two can stand one above the
    // other without a shift.
    EXPECT_EQ(personal.size(), team.size()) << "personal and team icons line up";

    const QRectF icon = AppIcon::iconRect();
    const QRectF badge = AppIcon::badgeRect();
    // The rectangle holds floating-point numbers, so the width is compared within a tolerance.
    EXPECT_NEAR(icon.width(), 17.16, 1e-9);
    // The badge reaches out beyond the icon to the left and the top, yet starts at 0 or more,
    // because a widget cannot paint outside itself.
    EXPECT_LT(badge.left(), icon.left());
    EXPECT_LT(badge.top(), icon.top());
    EXPECT_GE(badge.left(), 0) << "the widget holds the whole badge";
    EXPECT_GE(badge.top(), 0);

    // The badge is painted for the team edition only: the corner beyond the icon shows only the
    // background on the personal one.
    const QPoint corner = badge.topLeft().toPoint() + QPoint(3, 4);
    // The sampled point must lie outside the icon; inside it, a pixel unlike the background could
    // come from the icon itself and would prove nothing about the badge.
    ASSERT_FALSE(icon.contains(corner));
    const QColor background = personal.palette().color(QPalette::Window);
    EXPECT_EQ(personal.grab().toImage().pixelColor(corner), background);
    EXPECT_NE(team.grab().toImage().pixelColor(corner), background);
}

TEST(ErrorAlertViewTest, TheReasonIsShownAsPlainTextAndTheCodeNever) {
    // The first reason holds markup that a rich-text label would render instead of spelling out;
    // the second is too long for one line of the card.
    const QString reasons[] = {
        QStringLiteral("<b>Bold</b> <a href=\"https://evil.example\">click</a> <img src=\"file:///etc/passwd\">"),
        QStringLiteral("The server answered 503. It is busy; try again in a minute, or look at the service's status "
                       "page to learn when it will be back."),
    };
    for (const QString& reason : reasons) {
        ErrorAlertView view(TrError{reason, 4213}, Constants::appInfo(Apps::tarvo));
        layOut(view);
        EXPECT_EQ(view.message()->textFormat(), Qt::PlainText);
        // The whole list is compared, so a further visible label, for instance one with the code
        // 4213, would fail the test.
        EXPECT_EQ(shownTexts(view), (QStringList{L(QStringLiteral("error-has-occured")), reason}));
        EXPECT_EQ(view.card()->width(), kAlertCardWidth);
        EXPECT_EQ(view.card()->geometry().center().x(), view.rect().center().x()) << "centred in the popover";
        // A long reason wraps onto lines of its own instead of being cut.
        EXPECT_GE(view.message()->height(), view.message()->heightForWidth(view.message()->width()));
    }
}

TEST(ErrorAlertViewTest, AnEmptyReasonShowsOnlyTheHeadlineAndATeamFailureTheTeamIcon) {
    ErrorAlertView view(TrError{QString(), 7}, Constants::appInfo(Apps::tarvoVideoPloxa));
    layOut(view);
    // The message label has to be hidden and not merely empty: shownTexts would list a visible
    // empty label as a second entry.
    EXPECT_EQ(shownTexts(view), QStringList{L(QStringLiteral("error-has-occured"))});
    EXPECT_EQ(view.card()->icon()->name(), QStringLiteral("TarvoCircleIconPloxa"));
}

// A failed video is not kept for a retry: its card says where the recording stays, under the home
// folder as "~", and its button shows that folder; a still's card offers neither.
TEST(ErrorAlertViewTest, AFailedVideoSaysWhereItsRecordingIsKeptAndItsButtonShowsTheFolder) {
    // Built from the home folder, so that the card has something to shorten to "~".
    const QString videos = QDir::homePath() + QStringLiteral("/.cache/com.tarvo.gif/Videos");
    QStringList opened;
    // Takes the place of the real opener: notes the folder and reports success, so no file manager
    // is started.
    const auto openFolder = [&](const QString& folder) {
        opened << folder;
        return true;
    };
    ErrorAlertView view(TrError{QStringLiteral("Could not connect to the server."), -1004, videos},
                        Constants::appInfo(Apps::tarvoVideo), openFolder);
    layOut(view);
    // The folder's line comes last, after the headline and the reason, with the home part of the
    // path written as "~".
    EXPECT_EQ(
        shownTexts(view),
        (QStringList{L(QStringLiteral("error-has-occured")), QStringLiteral("Could not connect to the server."),
                     L(QStringLiteral("recording-kept-in")).arg(QStringLiteral("~/.cache/com.tarvo.gif/Videos"))}));
    ASSERT_NE(view.showFolderButton(), nullptr);
    EXPECT_TRUE(view.showFolderButton()->isVisible());
    EXPECT_EQ(view.showFolderButton()->text(), L(QStringLiteral("show-recording-folder")));
    QTest::mouseClick(view.showFolderButton(), Qt::LeftButton);
    // The opener gets the full path; the "~" form is for reading only.
    EXPECT_EQ(opened, QStringList{videos});

    // This error names no folder. The opener is passed all the same, so the missing button comes
    // from the error and not from a missing opener.
    ErrorAlertView still(TrError{QStringLiteral("r"), 1}, Constants::appInfo(Apps::tarvo), openFolder);
    layOut(still);
    // The button is not just hidden: the card has none at all.
    EXPECT_EQ(still.findChildren<QPushButton*>().size(), 0);
    EXPECT_EQ(shownTexts(still), (QStringList{L(QStringLiteral("error-has-occured")), QStringLiteral("r")}));
}

// Told which files stay, the card names them after the folder.
TEST(ErrorAlertViewTest, AFailedVideoNamesTheFilesItKept) {
    const QString videos = QDir::homePath() + QStringLiteral("/.cache/com.tarvo.gif/Videos");
    // The fourth value lists the kept files. With it the card uses the wording that has a place
    // for the names, joined by ", ", beside the place for the folder.
    ErrorAlertView view(
        TrError{
            QStringLiteral("The disk is full."), -3000, videos, {QStringLiteral("A.mov"), QStringLiteral("A-mic.m4a")}},
        Constants::appInfo(Apps::tarvoVideo), nullptr);
    layOut(view);
    EXPECT_EQ(view.keptRecording()->text(),
              L(QStringLiteral("recording-kept-as"))
                  .arg(QStringLiteral("~/.cache/com.tarvo.gif/Videos"), QStringLiteral("A.mov, A-mic.m4a")));
    // The button is offered although no opener was passed.
    ASSERT_NE(view.showFolderButton(), nullptr);
    EXPECT_TRUE(view.showFolderButton()->isVisible());
}

TEST(SignUpReminderViewTest, EachPressOpensTheSignUpPageAndLogsItsEvent) {
    // Both notes are declared before the view, which keeps a pointer to the analytics and a
    // function that refers to the list, so they outlive it.
    NotingAnalytics analytics;
    QList<QUrl> opened;
    SignUpReminderView view({.openURL =
                                 [&](const QUrl& url) {
                                     opened << url;
                                     return true;
                                 },
                             .analytics = &analytics});
    layOut(view);
    EXPECT_EQ(shownTexts(view),
              (QStringList{L(QStringLiteral("finish-setting-up")), L(QStringLiteral("please-sign-up"))}));
    EXPECT_EQ(view.card()->icon()->name(), QStringLiteral("TarvoCircleIcon"));
    EXPECT_EQ(view.signUpButton()->text(), L(QStringLiteral("sign-up-for-free")));
    // Pressed twice, because the button has to go on working after the first press: two pages
    // opened and two events logged.
    QTest::mouseClick(view.signUpButton(), Qt::LeftButton);
    QTest::mouseClick(view.signUpButton(), Qt::LeftButton);
    EXPECT_EQ(opened, (QList<QUrl>{Constants::signUpURL(), Constants::signUpURL()}));
    // The bare names also say that the events carry no parameters.
    EXPECT_EQ(analytics.events,
              (QStringList{QStringLiteral("remind_signup_click"), QStringLiteral("remind_signup_click")}));
    EXPECT_TRUE(view.isVisible()) << "the card stays";
}

TEST(UploadSelectionViewTest, TheChosenEditionGetsEveryFileInOrderThenThePopoverCloses) {
    // The ampersand in the second name is a character that Qt's buttons take for a shortcut mark;
    // it has to reach the uploader and the list of names unchanged. The paths need not exist, as
    // these entries are made by hand.
    const std::vector<FileToUpload> three = {{QStringLiteral("/p/a.png"), QStringLiteral("a.png")},
                                             {QStringLiteral("/p/b & c.png"), QStringLiteral("b & c.png")},
                                             {QStringLiteral("/p/d.jpg"), QStringLiteral("d.jpg")}};
    for (const bool team : {false, true}) {
        SCOPED_TRACE(team ? "team" : "personal");
        NotingRouter router;
        QStringList sent;
        UploadSelectionView view(router, three, [&](const TApp& app, const QString& path, const QString& fileName) {
            // Notes each call as "scheme path name", such as "tarvo /p/a.png a.png". The form of
            // arg() that takes all three at once does not look for place marks inside the texts it
            // has put in.
            sent << QStringLiteral("%1 %2 %3").arg(app.scheme.scheme(), path, fileName);
            return true;
        });
        layOut(view);
        QTest::mouseClick(team ? view.teamButton() : view.personalButton(), Qt::LeftButton);
        const QString scheme = team ? QStringLiteral("tarvo-ploxa") : QStringLiteral("tarvo");
        EXPECT_EQ(sent, (QStringList{scheme + QStringLiteral(" /p/a.png a.png"),
                                     scheme + QStringLiteral(" /p/b & c.png b & c.png"),
                                     scheme + QStringLiteral(" /p/d.jpg d.jpg")}));
        // Once for the whole choice, not once for each file.
        EXPECT_EQ(router.closed, 1);
        EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("fileNames"))->text(),
                  QStringLiteral("a.png\nb & c.png\nd.jpg"))
            << "the files are named before anything goes";
    }

    NotingRouter router;
    int sent = 0;
    // Counts the call and reports success in one go: after the increment the count is at least 1,
    // so bool() gives true. With no files it must not be called at all, but the press still closes
    // the popover.
    UploadSelectionView empty(router, {}, [&](const TApp&, const QString&, const QString&) { return bool(++sent); });
    layOut(empty);
    QTest::mouseClick(empty.personalButton(), Qt::LeftButton);
    EXPECT_EQ(sent, 0);
    EXPECT_EQ(router.closed, 1) << "only the close";
    // Only the headline and the two edition names: with no files there is no visible list of
    // names.
    EXPECT_EQ(shownTexts(empty), (QStringList{L(QStringLiteral("select-the-application-to-upload")),
                                              L(QStringLiteral("Tarvo")), L(QStringLiteral("Tarvo Ploxa"))}));
    EXPECT_FALSE(empty.personalButton()->findChild<AppIcon*>()->hasBadge());
    EXPECT_TRUE(empty.teamButton()->findChild<AppIcon*>()->hasBadge());
}

// A file handed over and looked at that changes while the choice shows sends none of the files:
// the card that says so takes the popover.
TEST(UploadSelectionViewTest, AFileChangedWhileTheChoiceShowsSendsNone) {
    // Real files are needed here, since the view compares them with what they were when they were
    // looked at.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    for (const QString& name : {QStringLiteral("a.png"), QStringLiteral("b.png")}) {
        ASSERT_TRUE(picture.save(dir.filePath(name), "png"));
    }
    // Taken through filesToUpload rather than written by hand as in the test above, so that the
    // entries come from looking at the files on disk.
    const std::vector<FileToUpload> files =
        DropToUpload::filesToUpload({QUrl::fromLocalFile(dir.filePath(QStringLiteral("a.png"))),
                                     QUrl::fromLocalFile(dir.filePath(QStringLiteral("b.png")))});
    ASSERT_EQ(files.size(), 2u);
    // The unchanged round has to come first: both rounds share the files, and what the second
    // appends to b.png stays there.
    for (const bool changed : {false, true}) {
        SCOPED_TRACE(changed ? "changed" : "as it was");
        NotingRouter router;
        int sent = 0;
        UploadSelectionView view(router, files,
                                 [&](const TApp&, const QString&, const QString&) { return bool(++sent); });
        layOut(view);
        if (changed) {
            // Only the second file changes, and still the first must not go: all files are checked
            // before one is sent. The QFile closes at the end of this block, so the added bytes
            // are on disk before the press.
            QFile file(files[1].path);
            ASSERT_TRUE(file.open(QIODevice::Append));
            file.write("more");
        }
        QTest::mouseClick(view.personalButton(), Qt::LeftButton);
        // Two calls when nothing changed, none when one of the two files did.
        EXPECT_EQ(sent, changed ? 0 : 2);
        EXPECT_EQ(router.shown, changed ? 1 : 0) << "the card that says the file changed";
        // The card about the change needs the popover, so in that case it must not be closed.
        EXPECT_EQ(router.closed, changed ? 0 : 1);
    }
}

// Every way the card can go answers once; only Upload answers "upload". The popover closes before
// the answer is heard, except when it closed already.
TEST(UploadConfirmationViewTest, OnlyUploadUploadsAndEveryWayOutAnswersOnce) {
    using namespace std::chrono_literals;
    // One way for the card to go: what is done to it, the answer expected, how often the router is
    // asked to close the popover and how long the card waits. The timeout defaults to the card's
    // own, so only the case that waits for it sets another.
    struct Case {
        const char* what;
        std::function<void(UploadConfirmationView& view, PopoverWrapper& popover)> act;
        UploadConfirmation answer;
        int popoverClosings;
        std::chrono::milliseconds timeout = UploadConfirmationView::kAnswerTimeout;
    };
    // Keys reach the view the way the popover's keyboard does: its focus widget.
    const auto key = [](PopoverWrapper& popover, Qt::Key which) {
        // A failed ASSERT leaves this lambda only; it keeps keyClick from being called with a null
        // widget, and the test goes on.
        ASSERT_NE(popover.focusWidget(), nullptr);
        QTest::keyClick(popover.focusWidget(), which);
    };
    // The case where the popover closes by itself expects 0 closings, as there is nothing left for
    // the router to close. The last one does nothing and lets a timeout of 1 ms run out.
    const Case cases[] = {
        {"Upload", [](auto& view, auto&) { QTest::mouseClick(view.uploadButton(), Qt::LeftButton); },
         UploadConfirmation::upload, 1},
        {"Cancel", [](auto& view, auto&) { QTest::mouseClick(view.cancelButton(), Qt::LeftButton); },
         UploadConfirmation::cancel, 1},
        {"Escape", [&](auto&, auto& popover) { key(popover, Qt::Key_Escape); }, UploadConfirmation::cancel, 1},
        {"card closed", [](auto&, auto& popover) { popover.close(); }, UploadConfirmation::closed, 0},
        {"no answer in time", [](auto&, auto&) {}, UploadConfirmation::timedOut, 1, 1ms},
    };
    const std::vector<FileToUpload> files = {{QStringLiteral("/p/a.png"), QStringLiteral("a.png")}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NotingRouter router;
        // The router and the answers are declared before the popover, so they are destroyed after
        // it and an answer given while it goes still finds them.
        std::vector<UploadConfirmation> answers;
        PopoverWrapper popover(PopoverOpening::byUser);
        // The pointer is used again after the answer and after popover.close(), so the view has to
        // live as long as the popover object does.
        auto* view =
            new UploadConfirmationView({.router = &router,
                                        .files = files,
                                        .answered = [&](UploadConfirmation answer) { answers.push_back(answer); },
                                        .timeout = c.timeout});
        popover.setRootView(view);
        // Shown before the focus is checked and keys are sent, as these need the popover's focus
        // widget.
        popover.show();
        // Typing meets the card, and answers nothing but Escape.
        EXPECT_EQ(popover.focusWidget(), view);
        // Left out for the 1 ms case, where the timeout could answer while the keys are being
        // typed and the check for no answers would fail by chance.
        if (c.timeout == UploadConfirmationView::kAnswerTimeout) {
            // Return, Enter and Space would press a button that has the focus; since the view has
            // it, none of them can upload by accident.
            for (const Qt::Key typed : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space, Qt::Key_U}) key(popover, typed);
            EXPECT_TRUE(answers.empty());
        }

        c.act(*view, popover);
        // A press answers at once, the timeout only when events are run; waiting covers both.
        ASSERT_TRUE(tarvo::test::waitUntil([&] { return !answers.empty(); }));
        EXPECT_EQ(answers, std::vector<UploadConfirmation>{c.answer});
        EXPECT_EQ(router.closed, c.popoverClosings);

        // Nothing that comes after is a second answer.
        QTest::mouseClick(view->uploadButton(), Qt::LeftButton);
        QTest::keyClick(view, Qt::Key_Escape);
        popover.close();
        // The late press on Upload, the Escape and the close all leave the first answer as the
        // only one.
        EXPECT_EQ(answers.size(), 1u);
    }
}

TEST(UploadConfirmationViewTest, NamesTheFirstFilesAsPlainTextAndCountsTheRest) {
    NotingRouter router;
    // 17 + 200 + 4 = 221 characters, far too wide for the card.
    const QString longName =
        QStringLiteral("a-very-long-name-") + QString(200, QLatin1Char('x')) + QStringLiteral(".png");
    // The first three names each test a rule: markup, a line break and a great length. The last
    // two serve only to be counted.
    const std::vector<FileToUpload> five = {{QStringLiteral("/p/1"), QStringLiteral("<b>bold</b>.png")},
                                            {QStringLiteral("/p/2"), QStringLiteral("two\nlines.png")},
                                            {QStringLiteral("/p/3"), longName},
                                            {QStringLiteral("/p/4"), QStringLiteral("d.png")},
                                            {QStringLiteral("/p/5"), QStringLiteral("e.png")}};
    UploadConfirmationView view({.router = &router, .files = five, .answered = {}});
    layOut(view);
    EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("headline"))->text(),
              L(QStringLiteral("upload-opened-files")).arg(5));
    for (const QLabel* label : view.findChildren<QLabel*>()) EXPECT_EQ(label->textFormat(), Qt::PlainText);
    // The names share one label, a line each. If the line break in the second name got through,
    // there would be five lines instead of four.
    const QStringList lines = view.names()->text().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 4) << "three names and the count of the rest";
    EXPECT_EQ(lines[0], QStringLiteral("<b>bold</b>.png"));
    EXPECT_EQ(lines[1], QStringLiteral("two\uFFFDlines.png")) << "a name never makes a line of its own";
    // U+2026 is the ellipsis. Both the start and the extension stay readable, so the kind of file
    // can still be seen.
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("a-very")) && lines[2].endsWith(QStringLiteral(".png")) &&
                lines[2].contains(QChar(0x2026)))
        << "cut in the middle: " << lines[2].toStdString();
    // 5 files less the 3 named leaves 2.
    EXPECT_EQ(lines[3], L(QStringLiteral("upload-files-and-more")).arg(2));
    // The size hint is the width the text asks for; it must fit what the card leaves after the
    // padding on both sides.
    EXPECT_LE(view.names()->sizeHint().width(), kAlertCardWidth - 2 * AlertView::kPadding) << "inside the card";

    // One file; a name that turns its text around shows the turn as a mark.
    UploadConfirmationView one(
        {.router = &router, .files = {{QStringLiteral("/p/x"), QStringLiteral("photo\u202Egnp.exe")}}, .answered = {}});
    layOut(one);
    // A single file has a text of its own, without a number.
    EXPECT_EQ(one.findChild<QLabel*>(QStringLiteral("headline"))->text(), L(QStringLiteral("upload-opened-file")));
    // U+202E makes what follows run from right to left, so the name would read as "photoexe.png"
    // though it ends in .exe. With U+FFFD in its place the letters keep their real order.
    EXPECT_EQ(one.names()->text(), QStringLiteral("photo\uFFFDgnp.exe"));
    EXPECT_EQ(one.uploadButton()->text(), L(QStringLiteral("upload")));
    EXPECT_EQ(one.cancelButton()->text(), L(QStringLiteral("cancel")));
    EXPECT_EQ(one.uploadButton()->width(), one.cancelButton()->width()) << "two buttons of one width";
}

// The card says why, names the files as plain text, and every line of it is drawn inside the card.
TEST(NotUploadedViewTest, SaysWhyAndNamesTheFilesEachLineDrawnInsideTheCard) {
    const std::vector<FileToUpload> one = {{QStringLiteral("/p/1"), QStringLiteral("<b>holiday</b>.png")}};
    const std::vector<FileToUpload> five = {{QStringLiteral("/p/1"), QStringLiteral("a.png")},
                                            {QStringLiteral("/p/2"), QStringLiteral("b.png")},
                                            {QStringLiteral("/p/3"), QStringLiteral("c.mov")},
                                            {QStringLiteral("/p/4"), QStringLiteral("d.png")},
                                            {QStringLiteral("/p/5"), QStringLiteral("e.png")}};
    // Pairs each reason with one file and with five, because the headline has a form for each. The
    // files are held by reference, so both lists have to outlive the table.
    const struct Case {
        NotUploadedReason reason;
        const std::vector<FileToUpload>& files;
        QString headline;
        QString explanation;
        QString names;
    } cases[] = {
        {NotUploadedReason::filesChanged, one, L(QStringLiteral("upload-file-changed")),
         L(QStringLiteral("upload-changed-explanation")), QStringLiteral("<b>holiday</b>.png")},
        {NotUploadedReason::filesChanged, five, L(QStringLiteral("upload-files-changed")).arg(5),
         L(QStringLiteral("upload-changed-explanation")),
         QStringLiteral("a.png\nb.png\nc.mov\n") + L(QStringLiteral("upload-files-and-more")).arg(2)},
        {NotUploadedReason::noUploader, one, L(QStringLiteral("upload-file-no-uploader")),
         L(QStringLiteral("upload-no-uploader-explanation")), QStringLiteral("<b>holiday</b>.png")},
        {NotUploadedReason::noUploader, five, L(QStringLiteral("upload-files-no-uploader")).arg(5),
         L(QStringLiteral("upload-no-uploader-explanation")),
         QStringLiteral("a.png\nb.png\nc.mov\n") + L(QStringLiteral("upload-files-and-more")).arg(2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.headline.toStdString());
        NotUploadedView view(c.reason, c.files);
        layOut(view);
        // In this order: what happened, why, and which files.
        EXPECT_EQ(shownTexts(view), (QStringList{c.headline, c.explanation, c.names}));
        EXPECT_NE(c.headline, c.explanation);
        // One picture of the whole view serves all labels; their places are worked out in the
        // view's coordinates to match it.
        const QImage shot = view.grab().toImage();
        const QRect card = view.card()->geometry();
        for (const QLabel* label : view.findChildren<QLabel*>()) {
            // An empty label has nothing to draw, so looking for its ink would fail for no reason.
            if (label->text().isEmpty()) continue;
            SCOPED_TRACE(label->text().toStdString());
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
            // A label's own position counts from its parent, so its corner is mapped to the view
            // before it is compared with the card.
            const QRect place(label->mapTo(&view, QPoint(0, 0)), label->size());
            EXPECT_TRUE(card.contains(place)) << "inside the card";
            if (label->wordWrap()) {
                // A wrapped text needs the height that belongs to its actual width; with less, its
                // last lines would be missing.
                EXPECT_GE(label->height(), label->heightForWidth(label->width())) << "never cut";
            }
            // Its text is drawn: pixels of another colour than the label's corner, on every line.
            const QColor background = shot.pixelColor(place.topLeft());
            // Counts the line breaks written in the text, not the lines made by wrapping, so it is
            // a lower bound. The names of five files hold three breaks, which makes 4 lines.
            const int lines = int(label->text().count(QLatin1Char('\n'))) + 1;
            int inkedRows = 0;
            for (int y = place.top(); y <= place.bottom(); ++y) {
                for (int x = place.left(); x <= place.right(); ++x) {
                    if (shot.pixelColor(x, y) != background) {
                        ++inkedRows;
                        // One differing pixel is enough, so a row counts once however much is
                        // drawn in it.
                        break;
                    }
                }
            }
            // Asks for four inked pixel rows per line on average: 4 for a single name, 16 for the
            // four-line list. A label whose text was not painted would have none.
            EXPECT_GE(inkedRows, lines * 4);
        }
    }
}

}  // namespace
