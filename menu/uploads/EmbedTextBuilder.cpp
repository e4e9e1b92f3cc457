#include "menu/uploads/EmbedTextBuilder.h"

#include "shared/BuildText.h"
#include "tarvo/BuildInfo.h"

#include <QFileInfo>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace tarvo::menu {
namespace {

// Characters a link may hold as they are; everything else is percent-encoded when a link text
// does not parse (the unreserved ones are never encoded).
const QByteArray kUrlCharacters = QByteArrayLiteral("!$&'()*+,;=:/?#[]@%");

// The link in its fully percent-encoded form: no blank, quote or angle bracket left in it.
QString encodedLink(const QString& text) {
    const QUrl link(text);
    if (link.isValid()) {
        return link.toString(QUrl::FullyEncoded);
    }
    return QString::fromLatin1(QUrl::toPercentEncoding(text, kUrlCharacters));
}

// The text after the last dot of the file's name, as written; empty without one (a name that only
// begins with a dot has none).
QString extensionOf(const QString& localPath) {
    const QString name = QFileInfo(localPath).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.mid(dot + 1) : QString();
}

QString lastPathComponent(const QUrl& link) {
    const QStringList segments = link.path(QUrl::FullyEncoded).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return segments.isEmpty() ? QString() : segments.last();
}

// The link after its scheme and "://": the host, port, path and the rest, still encoded.
QString afterScheme(const QString& encoded) {
    const qsizetype separator = encoded.indexOf(QLatin1String("://"));
    return separator < 0 ? encoded : encoded.mid(separator + 3);
}

// A Markdown link target ends at a closing parenthesis (and opens another at an opening one).
QString markdownTarget(QString link) {
    link.replace(QLatin1Char('('), QLatin1String("%28"));
    link.replace(QLatin1Char(')'), QLatin1String("%29"));
    return link;
}

}  // namespace

EmbedTextBuilder::EmbedTextBuilder(QString url, double imageWidth, bool isVideo, const QString& localPath,
                                   const QString& teamPreviewBase)
    : url_(std::move(url)), imageWidth_(imageWidth), isVideo_(isVideo) {
    const QString localExtension = QString::fromLatin1(QUrl::toPercentEncoding(extensionOf(localPath)));
    const QString htmlExtension = isVideo_ ? QStringLiteral("mp4") : localExtension;
    const QString markdownExtension = isVideo_ ? QStringLiteral("gif") : localExtension;

    const QUrl link(url_);
    const QString host = link.isValid() ? link.host(QUrl::FullyEncoded) : QString();
    const QStringList labels = host.split(QLatin1Char('.'));
    QString mediaWithoutExtension;
    if (!host.isEmpty() && labels.size() == 3) {
        // A team page: team-name.domain.tld.
        mediaWithoutExtension = teamPreviewBase + labels.first() + QLatin1Char('/') + lastPathComponent(link);
    } else {
        // The page links callers pass are https links, so only "https://" goes here.
        mediaWithoutExtension = QStringLiteral("https://i.") + afterScheme(encodedLink(url_));
    }
    previewHTMLUrl_ = mediaWithoutExtension + QLatin1Char('.') + htmlExtension;
    previewMarkdownUrl_ = mediaWithoutExtension + QLatin1Char('.') + markdownExtension;
}

QString EmbedTextBuilder::htmlEmbedText() const {
    const QString page = encodedLink(url_).toHtmlEscaped();
    const QString media = encodedLink(previewHTMLUrl_).toHtmlEscaped();
    const QString width = QString::number(wholePoints());
    // One arg() call each: an encoded link holds "%2F" and the like, which a second call would
    // take for a place marker.
    if (isVideo_) {
        return QStringLiteral(
                   "<a href=\"%1\"><video width=\"%2\" autoplay muted loop playsinline controls>"
                   "<source src=\"%3\" type=\"video/mp4\"/></video></a>")
            .arg(page, width, media);
    }
    return QStringLiteral("<a href=\"%1\"><img src=\"%2\" alt=\"%3\" width=\"%4\"/></a>")
        .arg(page, media, QLatin1String(kAltText), width);
}

QString EmbedTextBuilder::markdownEmbedText() const {
    return QStringLiteral("[![%1](%2)](%3)")
        .arg(QLatin1String(kAltText), markdownTarget(encodedLink(previewMarkdownUrl_)),
             markdownTarget(encodedLink(url_)));
}

qint64 EmbedTextBuilder::wholePoints() const {
    if (!std::isfinite(imageWidth_) || imageWidth_ <= 0) {
        return 0;
    }
    // Points; far beyond any screen, and it keeps the conversion to an integer defined.
    constexpr double kLargestWidth = 1e9;
    return static_cast<qint64>(std::trunc(std::min(imageWidth_, kLargestWidth)));
}

QString EmbedTextBuilder::teamPreviewBaseForBuild() {
    QString base = build::text(build::service::kTeamPreviewURL);
    if (!base.endsWith(QLatin1Char('/'))) {
        base += QLatin1Char('/');
    }
    return base + QStringLiteral("ploxa/");
}

}  // namespace tarvo::menu
