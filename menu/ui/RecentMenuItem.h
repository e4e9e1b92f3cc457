#pragma once

#include "menu/uploads/UploadedFile.h"

#include <QImage>
#include <QString>
#include <QUrl>

#include <functional>

class QMenu;

namespace tarvo::menu {

class Analytics;

// What the recent-upload actions reach beyond the popover: the clipboard, the URL opener and the
// usage events. Tests hand in doubles.
struct RecentUploadServices {
    std::function<void(const QString& text)> copyString;
    std::function<void(const QImage& image)> copyImage;
    std::function<bool(const QUrl& url)> openURL;
    std::function<void(const QString& event)> logEvent;
    // Reads an upload's picture whole from its file, blocking (null when it cannot): the views
    // keep pictures only at the size they show them, and what is copied or dragged out is the
    // whole picture. Without it the picture shown is handed out.
    std::function<QImage(const QString& path)> loadPicture;

    // The desktop's clipboard, tarvo::openURL and the program's analytics (which must outlive
    // every view that holds the services).
    static RecentUploadServices standard(Analytics& analytics);
};

// Where the actions are offered: the page links they open say so to the service.
enum class UtmCampaign { recentList, notification };
QString utmCampaignRaw(UtmCampaign campaign);

// The page link with one more path segment ("draw", "trim") and, in place of any query it had,
// exactly "utm_source=tarvo_macos&utm_campaign=<campaign>". Invalid when the link is.
QUrl campaignPageLink(const QUrl& url, const QString& segment, UtmCampaign campaign);

// The actions on one recent upload, as its tile's ellipsis menu and context menu (and the
// upload-completed card) offer them. `showToast` shows a short confirmation; `remove` takes the
// upload off the recent list.
struct RecentMenuItem {
    QUrl url;
    QString urlString;
    QImage image;  // the upload's picture (a video's thumbnail)
    UploadedFile file;
    std::function<void()> remove;
    std::function<void(const QString& text)> showToast;
    UtmCampaign campaign = UtmCampaign::recentList;

    // The file the upload's picture is read from: its thumbnail, else the file itself.
    QString picturePath() const;

    void copyLink(const RecentUploadServices& services) const;
    // Copies the whole picture, read off the main thread (the one shown when it cannot be read
    // any more), then confirms; so the copy lands a moment after the action.
    void copyImage(const RecentUploadServices& services) const;
    void copyHTMLEmbed(const RecentUploadServices& services) const;
    void copyMarkdownEmbed(const RecentUploadServices& services) const;
    void openInBrowser(const RecentUploadServices& services) const;
    void openDrawPage(const RecentUploadServices& services) const;
    void openTrimPage(const RecentUploadServices& services) const;
};

// Fills the menu with the item's actions: copy link, copy image (stills only), the HTML and
// Markdown snippets, a separator, open in the browser, open the trimming (videos) or drawing
// page, a separator, remove.
void populateRecentMenu(QMenu& menu, const RecentMenuItem& item, const RecentUploadServices& services);

}  // namespace tarvo::menu
