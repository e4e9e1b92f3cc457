#include "menu/ui/OnboardingWindows.h"

#include "menu/shell/PlainWindows.h"
#include "menu/shell/ServicePages.h"
#include "menu/ui/MenuColors.h"
#include "menu/ui/PlainButtons.h"
#include "platform/core/Localization.h"
#include "platform/ui/OverlayDesktop.h"
#include "platform/ui/OverlayWindow.h"

#include <QBoxLayout>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTimer>

namespace tarvo::menu {
namespace {

QFont systemFont(int pixelSize, QFont::Weight weight) {
    QFont font = QGuiApplication::font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

// Text and symbols in `color`, also inside buttons (whose content draws in the button text colour).
void setForeground(QWidget& widget, const QColor& color) {
    QPalette palette = widget.palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::WindowText, color);
        palette.setColor(group, QPalette::ButtonText, color);
    }
    widget.setPalette(palette);
}

QPainterPath roundedShape(const QRectF& rect, qreal radius) {
    QPainterPath shape;
    shape.addRoundedRect(rect, radius, radius);
    return shape;
}

// Whether the desktop shows what lies below a window's translucent pixels.
bool isComposited() { return plat::ui::OverlayDesktop::instance().isCompositing(); }

// A card's background with round corners. Where a compositing manager runs, the corners are
// antialiased and translucent. Without one the window server shows a translucent pixel's colour
// without what lies below it (an edge pixel half covered comes out half as bright, so the rounding
// shows a dark rim): the whole rectangle is filled, opaque, and the window's shape cuts the corners.
void paintCard(QWidget& view, const QColor& color, qreal radius) {
    QPainter painter(&view);
    if (!isComposited()) {
        painter.fillRect(view.rect(), color);
        return;
    }
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(roundedShape(QRectF(view.rect()), radius), color);
}

// A text whose lines stand `lineSpacing` points apart (the text's own line height plus that much).
// The text is ours (from the texts table) but is escaped all the same: it is shown as written.
QString withLineSpacing(const QString& text, int lineSpacing) {
    QString escaped = text.toHtmlEscaped();
    escaped.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    return QStringLiteral("<p style=\"line-height: %1px; -qt-line-height-type: line-distance;\">%2</p>")
        .arg(lineSpacing)
        .arg(escaped);
}

// A button in the platform's plain style: its content on an optional rounded background, no
// highlight of its own, no keyboard focus.
class ContentButton final : public QAbstractButton {
public:
    ContentButton(const QMargins& padding, QColor background, qreal cornerRadius, QWidget* parent = nullptr)
        : QAbstractButton(parent), background_(background), cornerRadius_(cornerRadius) {
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::PointingHandCursor);
        layout_ = new QHBoxLayout(this);
        layout_->setContentsMargins(padding);
        layout_->setSpacing(QFontMetrics(font()).horizontalAdvance(QLatin1Char(' ')));
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    void add(QWidget* content) { layout_->addWidget(content); }

protected:
    void paintEvent(QPaintEvent* /*event*/) override {
        if (background_.alpha() == 0) {
            return;
        }
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(roundedShape(QRectF(rect()), cornerRadius_), background_);
    }

private:
    QHBoxLayout* layout_;
    QColor background_;
    qreal cornerRadius_;
};

QLabel* whiteLabel(const QString& text, const QFont& font) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    setForeground(*label, Qt::white);
    return label;
}

}  // namespace

MenuOnboardingView::MenuOnboardingView(UrlOpener openUrl, QWidget* parent)
    : QWidget(parent), openUrl_(std::move(openUrl)) {
    setFixedSize(kSize);
    setForeground(*this, Qt::white);

    auto* card = new QHBoxLayout(this);
    card->setContentsMargins(0, 0, 0, 0);
    card->setSpacing(0);

    auto* artworkColumn = new QVBoxLayout;
    artworkColumn->setSpacing(0);
    artworkColumn->addSpacing(kArtworkTopSpace);
    artwork_ = new ArtworkView(ArtworkKind::image, QStringLiteral("onboarding"));
    artworkColumn->addWidget(artwork_, 0, Qt::AlignHCenter);
    card->addLayout(artworkColumn);
    card->setAlignment(artworkColumn, Qt::AlignVCenter);
    card->addSpacing(kColumnGap);

    auto* textColumn = new QVBoxLayout;
    textColumn->setSpacing(0);
    textColumn->setContentsMargins(0, 0, kTextEndMargin, 0);
    textColumn->addStretch(1);

    welcome_ = whiteLabel(plat::L(QStringLiteral("onboarding-welcome")), systemFont(kWelcomePixelSize, QFont::Bold));
    welcome_->setWordWrap(true);
    TitleTextStyle{}.apply(*welcome_);
    textColumn->addWidget(welcome_);
    textColumn->addSpacing(kSpaceBelowWelcome);

    message_ = new QLabel;
    message_->setTextFormat(Qt::RichText);
    message_->setText(withLineSpacing(plat::L(QStringLiteral("onboarding-message")), kMessageLineSpacing));
    message_->setFont(systemFont(kMessagePixelSize, QFont::Normal));
    setForeground(*message_, Qt::white);
    message_->setWordWrap(true);
    TitleTextStyle{}.apply(*message_);
    textColumn->addWidget(message_);
    // The text layout puts the line distance below the message's last line too; the space below
    // the message is that much shorter, so the buttons stand where they belong.
    textColumn->addSpacing(kSpaceBelowMessage - kMessageLineSpacing);

    const QFont buttonFont = systemFont(kButtonPixelSize, QFont::DemiBold);
    auto* gotIt = new ContentButton(kGotItPadding, colors::kBackgroundColor, kGotItCornerRadius);
    auto* checkmark =
        new ArtworkView(ArtworkKind::symbol, QStringLiteral("checkmark"), QSize(kButtonPixelSize, kButtonPixelSize));
    setForeground(*checkmark, Qt::white);
    gotIt->add(checkmark);
    gotIt->add(whiteLabel(plat::L(QStringLiteral("onboarding-got-it")), buttonFont));
    connect(gotIt, &QAbstractButton::clicked, this, &MenuOnboardingView::closeWindow);
    gotIt_ = gotIt;

    QFont linkFont = buttonFont;
    linkFont.setUnderline(true);
    auto* help = new ContentButton({}, Qt::transparent, 0);
    help->add(whiteLabel(plat::L(QStringLiteral("onboarding-help")), linkFont));
    connect(help, &QAbstractButton::clicked, this, [this] {
        if (openUrl_) {
            openUrl_(Constants::helpURL());
        }
        closeWindow();
    });
    help_ = help;

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(0);
    buttons->addSpacing(kSpaceBeforeGotIt);
    buttons->addWidget(gotIt_);
    buttons->addSpacing(kSpaceBeforeHelp);
    buttons->addWidget(help_);
    buttons->addStretch(1);
    textColumn->addLayout(buttons);
    textColumn->addStretch(1);
    card->addLayout(textColumn, 1);
}

void MenuOnboardingView::closeWindow() { window()->close(); }

void MenuOnboardingView::paintEvent(QPaintEvent* /*event*/) {
    paintCard(*this, colors::accent(palette()), kCornerRadius);
}

TarvoOnboardingView::TarvoOnboardingView(QWidget* parent) : QWidget(parent) {
    setMinimumSize(kMinimumSize);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    // One line whatever the text holds.
    text_ = whiteLabel(plat::L(QStringLiteral("drag-to-select-area")).simplified(),
                       systemFont(kTextPixelSize, QFont::Medium));
    text_->setWordWrap(false);
    text_->setAlignment(Qt::AlignCenter);
    layout->addWidget(text_, 0, Qt::AlignCenter);
}

void TarvoOnboardingView::paintEvent(QPaintEvent* /*event*/) {
    paintCard(*this, QColor::fromRgbF(0, 0, 0, kBackgroundOpacity), kCornerRadius);
}

OnboardingWindow::OnboardingWindow(Kind kind, UrlOpener openUrl) : QWidget(nullptr), kind_(kind) {
    Qt::WindowFlags flags = Qt::Window | Qt::FramelessWindowHint;
    if (kind_ == Kind::firstRun) {
        rootView_ = new MenuOnboardingView(std::move(openUrl), this);
        cornerRadius_ = MenuOnboardingView::kCornerRadius;
    } else {
        rootView_ = new TarvoOnboardingView(this);
        cornerRadius_ = TarvoOnboardingView::kCornerRadius;
        // Shown over the capture application's selection, above its overlays: a window no window
        // manager frames can be stacked there, and its level tells the capture application so.
        flags |= Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput | Qt::X11BypassWindowManagerHint;
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    setWindowFlags(flags);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Tarvo Menu"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(rootView_);
    setFixedSize(rootView_->sizeHint().expandedTo(rootView_->minimumSize()));
    applyCorners();
    connect(&plat::ui::OverlayDesktop::instance(), &plat::ui::OverlayDesktop::compositingChanged, this,
            &OnboardingWindow::applyCorners);
    markAsPlainWindow(*this);
}

void OnboardingWindow::applyCorners() {
    // Without a compositing manager the view paints its whole rectangle and the shape rounds it;
    // with one the view's own antialiased corners do, and a shape would only make them jagged.
    if (isComposited()) {
        clearMask();
    } else {
        setMask(QRegion(roundedShape(QRectF(rect()), cornerRadius_).toFillPolygon().toPolygon()));
    }
    rootView_->update();
}

void OnboardingWindow::present() {
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = geometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    if (kind_ == Kind::dragHint) {
        plat::ui::publishWindowLevel(*this, plat::ui::window_level::popUp);
    }
    show();
    if (kind_ == Kind::firstRun) {
        raise();
        activateWindow();
    }
}

OnboardingWindows::OnboardingWindows(UrlOpener openUrl, std::chrono::milliseconds autoCloseDelay, QObject* parent)
    : QObject(parent), openUrl_(std::move(openUrl)), autoCloseDelay_(autoCloseDelay) {}

OnboardingWindows::~OnboardingWindows() { close(); }

OnboardingWindow* OnboardingWindows::showOnboarding(Closing closing) {
    return show(OnboardingWindow::Kind::firstRun, closing);
}

OnboardingWindow* OnboardingWindows::showDragHint() {
    return show(OnboardingWindow::Kind::dragHint, Closing::afterDelay);
}

void OnboardingWindows::close() {
    if (window_) {
        window_->close();
    }
    window_ = nullptr;
}

OnboardingWindow* OnboardingWindows::show(OnboardingWindow::Kind kind, Closing closing) {
    close();
    window_ = new OnboardingWindow(kind, openUrl_);
    window_->present();
    if (closing == Closing::afterDelay) {
        // Only the window it was armed for: one shown since then (the first launch's card
        // among them, which waits for the user) keeps its own time.
        QTimer::singleShot(autoCloseDelay_, window_, [this, shown = window_] {
            if (window_ == shown) {
                close();
            }
        });
    }
    return window_;
}

}  // namespace tarvo::menu
