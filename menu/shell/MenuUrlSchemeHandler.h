#pragma once

#include "menu/shell/InboundHandlers.h"
#include "platform/dbus/DistributedNotifications.h"
#include "shared/ServiceLinkRule.h"
#include "shared/UrlQuery.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace tarvo::menu {

class AppDelegate;
class SettingsModel;

// Tarvo Menu's URL scheme: the capture applications' upload reports ("upload-begin", "uploaded",
// "upload-failed", "upload-canceled") and their requests for the onboarding windows
// ("onboarding", "close-onboarding"). A URL is taken by its host, as the URL's text spells it; its
// items are read by name, the first item of a name counting, and an item counts as present only
// with a value ("name=" has the empty one, a bare "name" has none). File URLs, URLs without a host
// and unknown hosts are ignored.
//
// Only the product's programs and the still-capture applications send these URLs, so only a
// sender signed by the maker's team is heard: a URL from anyone else, or from the command line
// (no sender at all), is logged and dropped. A report is taken only when every file it names
// (the file, the audio tracks, the movie it was converted from) lies in the capture
// applications' own folders, the folders Tarvo Menu may delete in; otherwise it is logged and
// dropped whole. A report that fails any other check (an unknown application, a link that is not
// the service's) is dropped without a word. Main thread only.
class MenuUrlSchemeHandler final : public MenuUrlHandler {
public:
    using NotificationPoster = std::function<void(const QString& name, const plat::NotificationUserInfo& userInfo)>;

    struct Dependencies {
        // Read at each "uploaded" report: whether to show the card and to copy the direct link.
        SettingsModel* settings = nullptr;
        // Which "uploaded" links count as the service's.
        ServiceLinkRule linkRule;
        // Tells the MCP server of an uploaded image it asked for.
        NotificationPoster post;

        // The process's settings model, the build's service domain and the session bus.
        static Dependencies standard();
    };

    // The delegate's members (upload list, status item, onboarding windows, counter, reminder,
    // analytics) are reached through `delegate`, which outlives the handler.
    MenuUrlSchemeHandler(AppDelegate& delegate, Dependencies dependencies);

    void openURLs(const QStringList& urls, const plat::PeerIdentity& sender) override;

    // Puts the direct link of an upload's media on the clipboard: the HTML form's link, which for
    // a video is the MP4 file (a video is told by its file's extension: mp4, mov or m4v).
    static void copyUploadedLink(const QString& path, const QString& link);

private:
    void open(const QString& urlText, const plat::PeerIdentity& sender);
    void showOnboarding(const std::vector<QueryItem>& items);
    void closeOnboarding();
    void uploadBegin(const std::vector<QueryItem>& items);
    void uploaded(const std::vector<QueryItem>& items);
    void uploadFailed(const std::vector<QueryItem>& items);
    void uploadCanceled(const std::vector<QueryItem>& items);

    AppDelegate& delegate_;
    Dependencies dependencies_;
};

}  // namespace tarvo::menu
