#pragma once

#include "menu/apps/TApp.h"

#include <QRectF>
#include <QWidget>

class QLabel;

namespace tarvo::menu {

class ArtworkView;

// The card of the popovers that report an upload or ask something of the user: the edition's
// round icon ("TarvoCircleIcon", or "TarvoCircleIconPloxa" for a team edition) at its own size
// with the headline beside it, and the content below, 16 points under the icon row, all 14 points
// in from every edge.
class AlertView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSpacing = 16;  // points between the icon row and the content
    static constexpr int kPadding = 14;  // points on every edge

    // Takes the headline and the content (children from now on).
    AlertView(bool isPloxa, QWidget* headline, QWidget* content, QWidget* parent = nullptr);

    bool isPloxa() const { return isPloxa_; }
    ArtworkView* icon() const { return icon_; }
    QWidget* headline() const { return headline_; }
    QWidget* content() const { return content_; }

private:
    bool isPloxa_;
    ArtworkView* icon_;
    QWidget* headline_;
    QWidget* content_;
};

// The icon of a sibling capture application (its image asset, 17.16 points square) and, for a team
// edition, the team badge "PloxaIcon" over its top-leading corner, reaching beyond it. The widget
// is large enough for the badge whatever the edition, so that personal and team icons line up.
class AppIcon : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal kIconSide = 17.16;  // points

    explicit AppIcon(const TApp& app, QWidget* parent = nullptr);

    const QString& iconName() const { return iconName_; }
    bool hasBadge() const { return hasBadge_; }
    // Where the icon and the badge's frame are drawn, in the widget's coordinates (points).
    static QRectF iconRect();
    static QRectF badgeRect();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString iconName_;
    bool hasBadge_;
};

// A label for text on a card: plain text (never read as markup: much of it comes from outside),
// 13-point system text, wrapped at the card's width.
QLabel* cardTextLabel(const QString& text, QWidget* parent = nullptr);

}  // namespace tarvo::menu
