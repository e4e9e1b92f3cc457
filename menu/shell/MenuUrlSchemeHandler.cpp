/*
 * Takes the URLs sent to the menu program and turns each into calls on the delegate's members.
 * open() filters by host, then by sender, and only then splits the query into items and picks one
 * method by host. The report methods first collect and check what they need and return early on a
 * failed check, so a dropped report changes no list, counter or window. An accepted one updates
 * the upload list and, depending on its kind, the card, the clipboard, the counters, the analytics
 * and a notification.
 */
#include "menu/shell/MenuUrlSchemeHandler.h"

#include "menu/apps/AppInfo.h"
#include "menu/apps/Apps.h"
#include "menu/shell/AnalyticsEvents.h"
#include "menu/shell/AppDelegate.h"
#include "menu/shell/SettingsModel.h"
#include "menu/shell/StatusMenuController.h"
#include "menu/uploads/EmbedTextBuilder.h"
#include "menu/uploads/PasteboardHelper.h"
#include "menu/uploads/UploadFileDeletion.h"
#include "menu/uploads/UploadListModel.h"
#include "menu/uploads/UploadedFile.h"
#include "platform/core/Logger.h"
#include "shared/ProgramContracts.h"

#include <QFileInfo>
#include <QUrl>

#include <algorithm>
#include <array>

namespace tarvo::menu {
namespace {

namespace host = menu_url::host;
namespace item = menu_url::item;

namespace event = analytics_event;

const plat::Logger& logger() {
    static const plat::Logger log = plat::Logger::forCategory(QStringLiteral("MenuUrlSchemeHandler"));
    return log;
}

// This list and the chain of comparisons in open() must name the same hosts. A host missing here
// is dropped before the chain is reached, and one missing there passes the checks and then does
// nothing.
bool isKnownHost(const QString& name) {
    static const std::array known{host::onboarding, host::closeOnboarding, host::uploadBegin,
                                  host::uploaded,   host::uploadFailed,    host::uploadCanceled};
    return std::find(known.begin(), known.end(), name) != known.end();
}

// The wording fits only a sender that open() is turning away, which is the one place it is used.
QString describe(const plat::PeerIdentity& sender) {
    if (sender.uniqueName.isEmpty()) {
        return QStringLiteral("the command line");
    }
    return QStringLiteral("%1 (process %2, not signed by the maker)")
        .arg(sender.displayName.value_or(QStringLiteral("an unknown program")))
        .arg(sender.pid);
}

// The application a report names, by its exact raw value.
std::optional<Constants::Apps> reportingApp(const std::vector<QueryItem>& items) {
    const std::optional<QString> raw = firstValue(items, item::app);
    return raw ? Constants::appsFromRaw(*raw) : std::nullopt;
}

// Whether every path lies in the capture applications' folders; logs the report that names one
// elsewhere (the path itself only at debug level: it may say more about the user than the log
// should).
bool namesOnlyCaptureFiles(QLatin1StringView reportHost, const QStringList& paths) {
    // Stops at the first path outside the folders, so a report is logged once however many such
    // paths it has.
    for (const QString& path : paths) {
        if (!liesInCaptureFolders(path)) {
            logger().notice(QStringLiteral("Dropped a report \"%1\" naming a file outside the capture "
                                           "applications' folders")
                                .arg(reportHost));
            logger().debug(QStringLiteral("The file named: %1").arg(path));
            return false;
        }
    }
    return true;
}

}  // namespace

MenuUrlSchemeHandler::Dependencies MenuUrlSchemeHandler::Dependencies::standard() {
    return {&SettingsModel::shared(), ServiceLinkRule::forBuild(),
            [](const QString& name, const plat::NotificationUserInfo& userInfo) {
                plat::DistributedNotificationCenter::defaultCenter().post(name, userInfo);
            }};
}

MenuUrlSchemeHandler::MenuUrlSchemeHandler(AppDelegate& delegate, Dependencies dependencies)
    : delegate_(delegate), dependencies_(std::move(dependencies)) {}

void MenuUrlSchemeHandler::openURLs(const QStringList& urls, const plat::PeerIdentity& sender) {
    // Each URL is judged on its own and in order: one that is dropped does not stop those after
    // it.
    for (const QString& url : urls) {
        open(url, sender);
    }
}

void MenuUrlSchemeHandler::open(const QString& urlText, const plat::PeerIdentity& sender) {
    if (QUrl(urlText).isLocalFile()) {
        return;
    }
    const std::optional<QString> urlHost = exactHost(urlText);
    // Tested before the sender, so a URL with an unknown host leaves no log line, whoever sent it.
    if (!urlHost || !isKnownHost(*urlHost)) {
        return;
    }
    if (!sender.trusted) {
        logger().notice(QStringLiteral("Dropped a request for \"%1\" from %2: only the product's programs may send it")
                            .arg(*urlHost, describe(sender)));
        return;
    }
    const std::vector<QueryItem> items = queryItems(QUrl(urlText, QUrl::StrictMode));
    if (*urlHost == host::onboarding) {
        showOnboarding(items);
    } else if (*urlHost == host::closeOnboarding) {
        closeOnboarding();
    } else if (*urlHost == host::uploadBegin) {
        uploadBegin(items);
    } else if (*urlHost == host::uploaded) {
        uploaded(items);
    } else if (*urlHost == host::uploadFailed) {
        uploadFailed(items);
    } else if (*urlHost == host::uploadCanceled) {
        uploadCanceled(items);
    }
}

void MenuUrlSchemeHandler::showOnboarding(const std::vector<QueryItem>& items) {
    OnboardingHost& windows = delegate_.onboardingWindows();
    windows.close();
    // A missing target compares unequal to both names below, so it leads to the first-run window,
    // as an unrecognised one does.
    const std::optional<QString> target = firstValue(items, item::target);
    // Each window shown here closes by itself after a while (OnboardingHost::Closing).
    if (target == menu_url::onboarding_target::tarvo || target == menu_url::onboarding_target::video) {
        windows.showDragHint();
    } else {
        windows.showOnboarding(OnboardingHost::Closing::afterDelay);
    }
    delegate_.analytics().logEvent(event::showOnboarding);
}

void MenuUrlSchemeHandler::closeOnboarding() { delegate_.onboardingWindows().close(); }

void MenuUrlSchemeHandler::uploadBegin(const std::vector<QueryItem>& items) {
    const std::optional<UploadBeginReport> report = uploadBeginReport(items);
    if (!report) {
        return;
    }
    // Gathers every file the report names before anything is checked or begun. A recording with a
    // microphone track and a source movie, but no system audio, gives three paths, and one of them
    // outside the folders drops all.
    QStringList paths{report->file.filePath};
    for (const std::optional<QString>& track : {report->file.micAudioUrl, report->file.systemAudioUrl}) {
        if (!track) {
            continue;
        }
        // The tracks arrive as file URLs while the other files are plain paths, so they are
        // converted for the folder check. An absent track is skipped, but one that is present and
        // yields no local path drops the report.
        const std::optional<QString> trackPath = localPathOfFileUrl(*track);
        if (!trackPath) {
            logger().notice(QStringLiteral("Dropped a report \"upload-begin\" whose audio track is no file"));
            return;
        }
        paths.append(*trackPath);
    }
    if (report->sourcePath) {
        paths.append(*report->sourcePath);
    }
    if (!namesOnlyCaptureFiles(host::uploadBegin, paths)) {
        return;
    }
    delegate_.uploadListModel().beginUpload(report->file, report->sourcePath);
    delegate_.analytics().logEvent(event::uploadBegin);
}

void MenuUrlSchemeHandler::uploaded(const std::vector<QueryItem>& items) {
    const std::optional<QString> linkText = firstValue(items, item::url);
    const std::optional<QString> path = firstValue(items, item::path);
    if (!linkText || !path) {
        return;
    }
    const QUrl link(*linkText, QUrl::StrictMode);
    const std::optional<Constants::Apps> app = reportingApp(items);
    // The folder check stands last because it logs: a report with a refused link or an unknown
    // application is dropped before it can write a line.
    if (!dependencies_.linkRule.accepts(link) || !app || !namesOnlyCaptureFiles(host::uploaded, {*path})) {
        return;
    }
    // One spelling of the link is used from here on. The list is searched below with the same text
    // it was completed with, and the clipboard and the notification get that text too.
    const QString validLink = link.toString(QUrl::FullyEncoded);

    // Must come before the card's condition, which asks the list for the upload completed here.
    delegate_.uploadListModel().completeUpload(*path, validLink);
    StatusMenuController* statusMenu = delegate_.statusMenuController();
    // The card acts on the upload reported: when the report made no recent upload (it was not
    // begun here, or was canceled), there is nothing to show.
    if (statusMenu && dependencies_.settings->postCaptureAction() == PostCaptureAction::showPopup &&
        delegate_.uploadListModel().recentUpload(*path, validLink)) {
        statusMenu->showUploadCompleted(link, *path, Constants::appInfo(*app));
    }
    // Does not depend on the card: a report that matches no recent upload still has its link
    // copied in this mode, and is still counted below.
    if (dependencies_.settings->clipboardCopyMode() == ClipboardCopyMode::directLink) {
        copyUploadedLink(*path, validLink);
    }
    delegate_.uploadCountModel().increment();
    delegate_.firstWeekReminderModel().saveLastCaptureDate();
    delegate_.analytics().logEvent(event::uploadSucceeded);

    // Only a report that carries a request id is announced; the id is passed back with the link
    // and the file, so that the receiver can match the answer to its request.
    if (const std::optional<QString> requestId = firstValue(items, item::requestId)) {
        namespace key = notification::key;
        plat::NotificationUserInfo userInfo;
        userInfo.setText(key::url, validLink);
        userInfo.setText(key::file, *path);
        userInfo.setText(key::requestId, *requestId);
        dependencies_.post(notification::menuDidDetectUploadedImage, userInfo);
    }
}

void MenuUrlSchemeHandler::uploadFailed(const std::vector<QueryItem>& items) {
    const std::optional<QString> path = firstValue(items, item::path);
    const std::optional<Constants::Apps> app = reportingApp(items);
    if (!path || !app || !namesOnlyCaptureFiles(host::uploadFailed, {*path})) {
        return;
    }
    const QString message = firstValue(items, item::reason).value_or(QString(menu_url::defaultFailureReason));
    // A missing code and one that does not parse both become 0; neither keeps the failure from
    // being shown.
    const qint64 code = parseStrictDecimal(firstValue(items, item::code).value_or(QString())).value_or(0);
    // A failed video is dropped from the list, so the card is the user's way back to its file.
    const QString recordingFolder = Constants::isVideoApp(*app) ? QFileInfo(*path).absolutePath() : QString();
    // Only names: a kept file is one in that folder.
    QStringList keptFiles;
    // Unlike the other items, "kept" may occur several times, so all items are walked instead of
    // taking the first. For a video at /v/a.mp4, kept=mic.m4a is listed while kept=x/mic.m4a is
    // left out for its slash. For other applications the folder is empty and so is the list.
    for (const QueryItem& kept : items) {
        if (!recordingFolder.isEmpty() && kept.name == item::kept && kept.value && !kept.value->isEmpty() &&
            !kept.value->contains(QLatin1Char('/'))) {
            keptFiles << *kept.value;
        }
    }
    // Without a status item there is no card, but the upload is still failed in the list and the
    // event logged.
    if (StatusMenuController* statusMenu = delegate_.statusMenuController()) {
        statusMenu->showError(message, code, Constants::appInfo(*app), recordingFolder, keptFiles);
    }
    delegate_.uploadListModel().failUpload(*path);
    delegate_.analytics().logEvent(event::uploadFailed);
}

void MenuUrlSchemeHandler::uploadCanceled(const std::vector<QueryItem>& items) {
    const std::optional<QString> path = firstValue(items, item::path);
    // The application is only required to be a known one; its value is not used further.
    if (!path || !reportingApp(items) || !namesOnlyCaptureFiles(host::uploadCanceled, {*path})) {
        return;
    }
    delegate_.uploadListModel().cancelUpload(*path);
}

void MenuUrlSchemeHandler::copyUploadedLink(const QString& path, const QString& link) {
    static const QStringList videoExtensions{QStringLiteral("mp4"), QStringLiteral("mov"), QStringLiteral("m4v")};
    // Only the text after the last dot counts, in any case: CLIP.MP4 is a video, a.mov.png is a
    // picture.
    const bool isVideo = videoExtensions.contains(QFileInfo(path).suffix().toLower());
    // Only the media link is copied, which the picture's width does not change, so the file is
    // not read for it.
    const EmbedTextBuilder builder(link, 0, isVideo, path);
    PasteboardHelper::copyString(builder.previewHTMLUrl());
}

}  // namespace tarvo::menu
