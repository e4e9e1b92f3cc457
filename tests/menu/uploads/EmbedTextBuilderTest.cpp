// The media links and snippets made from an uploaded item's page link: team pages and the
// service's own, the extensions of videos and images, the picture's width, and links that try to
// break out of the snippet.
#include "menu/uploads/EmbedTextBuilder.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using tarvo::menu::EmbedTextBuilder;

const QString kTeamBase = QStringLiteral("https://t.tarvo.app/ploxa/");

EmbedTextBuilder builder(const char* url, double width, bool isVideo, const char* localPath) {
    return EmbedTextBuilder(QString::fromUtf8(url), width, isVideo, QString::fromUtf8(localPath), kTeamBase);
}

// The host decides the shape of the link. Three labels, as in acme.tarvo.app, lead to the team
// base and drop all but the last path segment, so /v/abc123 ends as acme/abc123. The other hosts
// here get "i." in front and keep their whole path, so tarvo.app/v/abc123 becomes
// i.tarvo.app/v/abc123.
TEST(EmbedTextBuilderTest, MediaLinksComeFromThePageLink) {
    const struct {
        const char* name;
        const char* url;
        bool isVideo;
        // An image's link takes its extension from this path: what follows the last dot of the
        // file name, in its own case and percent-encoded where a URL needs it; a leading dot
        // starts no extension. A video gets .mp4 for HTML and .gif for Markdown whatever the local
        // file is, as rec.mov shows.
        const char* localPath;
        const char* html;
        const char* markdown;
    } cases[] = {
        {"a team page's image", "https://acme.tarvo.app/abc123", false, "/c/shot.png",
         "https://t.tarvo.app/ploxa/acme/abc123.png", "https://t.tarvo.app/ploxa/acme/abc123.png"},
        {"a team page's video", "https://acme.tarvo.app/abc123", true, "/v/rec.mp4",
         "https://t.tarvo.app/ploxa/acme/abc123.mp4", "https://t.tarvo.app/ploxa/acme/abc123.gif"},
        {"a team page's deeper path", "https://acme.tarvo.app/v/abc123", false, "/c/shot.jpg",
         "https://t.tarvo.app/ploxa/acme/abc123.jpg", "https://t.tarvo.app/ploxa/acme/abc123.jpg"},
        {"the service's own page", "https://tarvo.app/abc123", false, "/c/shot.png", "https://i.tarvo.app/abc123.png",
         "https://i.tarvo.app/abc123.png"},
        {"the service's own video", "https://tarvo.app/v/abc123", true, "/v/rec.mov",
         "https://i.tarvo.app/v/abc123.mp4", "https://i.tarvo.app/v/abc123.gif"},
        {"four labels are no team page", "https://a.b.tarvo.app/abc", false, "/c/shot.png",
         "https://i.a.b.tarvo.app/abc.png", "https://i.a.b.tarvo.app/abc.png"},
        {"an extension in capitals stays so", "https://tarvo.app/abc", false, "/c/SHOT.PNG",
         "https://i.tarvo.app/abc.PNG", "https://i.tarvo.app/abc.PNG"},
        {"no extension leaves the dot", "https://tarvo.app/abc", false, "/c/shot", "https://i.tarvo.app/abc.",
         "https://i.tarvo.app/abc."},
        {"a name that only begins with a dot", "https://tarvo.app/abc", false, "/c/.shot", "https://i.tarvo.app/abc.",
         "https://i.tarvo.app/abc."},
        {"the last dot counts", "https://tarvo.app/abc", false, "/c/shot.tar.gz", "https://i.tarvo.app/abc.gz",
         "https://i.tarvo.app/abc.gz"},
        {"an extension that is no URL text", "https://tarvo.app/abc", false, "/c/shot.p#g",
         "https://i.tarvo.app/abc.p%23g", "https://i.tarvo.app/abc.p%23g"},
        {"blanks and quotes in the link", "https://tarvo.app/a b\"c", false, "/c/shot.png",
         "https://i.tarvo.app/a%20b%22c.png", "https://i.tarvo.app/a%20b%22c.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const EmbedTextBuilder made = builder(c.url, 100, c.isVideo, c.localPath);
        EXPECT_EQ(made.previewHTMLUrl().toStdString(), c.html);
        EXPECT_EQ(made.previewMarkdownUrl().toStdString(), c.markdown);
        // The page link comes back exactly as it was given, even in the row with a blank and a
        // quote; only the derived links are escaped.
        EXPECT_EQ(made.url().toStdString(), c.url);
    }
}

// The snippets in full; a link can neither end an attribute nor a Markdown link early.
TEST(EmbedTextBuilderTest, SnippetsEmbedTheMediaAndLinkToThePage) {
    const struct {
        const char* name;
        const char* url;
        // The width attribute is cut to whole points, not rounded, so 799.6 gives 799. NaN and
        // negative widths give 0; converting a NaN straight to an integer has no defined result in
        // C++.
        double width;
        bool isVideo;
        // HTML needs the quote and angle brackets encoded and the ampersand written as an entity,
        // while parentheses may stay as they are.
        const char* html;
        // Markdown keeps the ampersand but encodes parentheses, (y) becoming %28y%29, because a
        // bare closing one could end the link's target. The %2F already in the link isn't encoded
        // a second time in either form.
        const char* markdown;
    } cases[] = {
        {"an image 799.6 points wide", "https://tarvo.app/abc", 799.6, false,
         R"(<a href="https://tarvo.app/abc"><img src="https://i.tarvo.app/abc.png" alt="Image from Tarvo" width="799"/></a>)",
         "[![Image from Tarvo](https://i.tarvo.app/abc.png)](https://tarvo.app/abc)"},
        {"a video", "https://acme.tarvo.app/abc", 640, true,
         R"(<a href="https://acme.tarvo.app/abc"><video width="640" autoplay muted loop playsinline controls>)"
         R"(<source src="https://t.tarvo.app/ploxa/acme/abc.mp4" type="video/mp4"/></video></a>)",
         "[![Image from Tarvo](https://t.tarvo.app/ploxa/acme/abc.gif)](https://acme.tarvo.app/abc)"},
        {"a link that tries to break out", R"(https://tarvo.app/a"><script>x</script>(y)?q=1&r=%2F)", 10, false,
         R"(<a href="https://tarvo.app/a%22%3E%3Cscript%3Ex%3C/script%3E(y)?q=1&amp;r=%2F">)"
         R"(<img src="https://i.tarvo.app/a%22%3E%3Cscript%3Ex%3C/script%3E(y)?q=1&amp;r=%2F.png" alt="Image from Tarvo" width="10"/></a>)",
         "[![Image from Tarvo](https://i.tarvo.app/a%22%3E%3Cscript%3Ex%3C/script%3E%28y%29?q=1&r=%2F.png)]"
         "(https://tarvo.app/a%22%3E%3Cscript%3Ex%3C/script%3E%28y%29?q=1&r=%2F)"},
        {"no width to be had", "https://tarvo.app/abc", std::numeric_limits<double>::quiet_NaN(), false,
         R"(<a href="https://tarvo.app/abc"><img src="https://i.tarvo.app/abc.png" alt="Image from Tarvo" width="0"/></a>)",
         "[![Image from Tarvo](https://i.tarvo.app/abc.png)](https://tarvo.app/abc)"},
        {"a negative width", "https://tarvo.app/abc", -3, false,
         R"(<a href="https://tarvo.app/abc"><img src="https://i.tarvo.app/abc.png" alt="Image from Tarvo" width="0"/></a>)",
         "[![Image from Tarvo](https://i.tarvo.app/abc.png)](https://tarvo.app/abc)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The local file is a PNG even for the video row, whose snippets must still name .mp4 and
        // .gif.
        const EmbedTextBuilder made = builder(c.url, c.width, c.isVideo, "/c/shot.png");
        EXPECT_EQ(made.htmlEmbedText().toStdString(), c.html);
        EXPECT_EQ(made.markdownEmbedText().toStdString(), c.markdown);
    }
}

// The team label and page name follow the base directly, so it has to bring its own final slash.
// The second check is needed because a base ending in //ploxa/ would pass the first.
TEST(EmbedTextBuilderTest, TheBuildsTeamPreviewBaseEndsInPloxa) {
    EXPECT_TRUE(EmbedTextBuilder::teamPreviewBaseForBuild().endsWith(QStringLiteral("/ploxa/")));
    EXPECT_FALSE(EmbedTextBuilder::teamPreviewBaseForBuild().endsWith(QStringLiteral("//ploxa/")));
}

}  // namespace
