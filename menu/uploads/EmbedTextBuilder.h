#pragma once

#include <QString>

namespace tarvo::menu {

// The forms an uploaded item is copied in besides its page link: direct links to its media file,
// and HTML and Markdown snippets that show the media and link to the page.
//
// The media links are made from the page link. A page on a team's host (three labels:
// team.domain.tld) has its media under the team preview address, by team and item:
// "<team preview base><team>/<item>.<extension>". Any other page has its media on the page's host
// with the label "i" in front, at the page's path: "https://i.<host and path>.<extension>". The
// extension is a video's "mp4" (HTML) and "gif" (Markdown), else the local file's own extension,
// written as it is (an empty one still gets its dot).
//
// Links go into the snippets fully percent-encoded, and the HTML escaped as attribute values and
// the Markdown link targets with their parentheses encoded too, so a link from a report can never
// end an attribute or a link early.
class EmbedTextBuilder {
public:
    // The image's alternative text in both snippets.
    static constexpr auto kAltText = "Image from Tarvo";

    // `url` is the item's page link (an https link); `imageWidth` the width in points of the
    // item's picture (a video's thumbnail), which only the HTML snippet uses; `localPath` the
    // local capture, of which only the extension is used. `teamPreviewBase` ends with "/".
    EmbedTextBuilder(QString url, double imageWidth, bool isVideo, const QString& localPath,
                     const QString& teamPreviewBase = teamPreviewBaseForBuild());

    const QString& url() const { return url_; }
    const QString& previewHTMLUrl() const { return previewHTMLUrl_; }
    const QString& previewMarkdownUrl() const { return previewMarkdownUrl_; }
    bool isVideo() const { return isVideo_; }

    // One line: the page link around a video (autoplaying, muted, looping) or an image of the
    // picture's width in whole points.
    QString htmlEmbedText() const;
    // "[![Image from Tarvo](<media>)](<page>)".
    QString markdownEmbedText() const;

    // Where team pages keep their media: the build's team preview address followed by "ploxa/".
    static QString teamPreviewBaseForBuild();

private:
    // The picture's width, truncated to whole points; 0 for one that is not a positive number.
    qint64 wholePoints() const;

    QString url_;
    QString previewHTMLUrl_;
    QString previewMarkdownUrl_;
    double imageWidth_;
    bool isVideo_;
};

}  // namespace tarvo::menu
