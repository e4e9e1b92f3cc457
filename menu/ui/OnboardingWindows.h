#pragma once

#include "menu/shell/OnboardingHost.h"
#include "menu/ui/Artwork.h"
#include "shared/TarvoAppDestination.h"

#include <QAbstractButton>
#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <chrono>
#include <functional>

namespace tarvo::menu {

// Opens a web page; answers whether it was handed over (tarvo::openURL in the program).
using UrlOpener = std::function<bool(const QUrl&)>;

// The first-run card: Tarvo Menu's artwork on the left, then the welcome, the message, a got-it
// button (closes the window) and a help link (opens the help page, then closes the window). 680 x 441
// points on the accent colour, corners of radius 8.
class MenuOnboardingView : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize kSize{680, 441};      // points
    static constexpr qreal kCornerRadius = 8;    // points
    static constexpr int kArtworkTopSpace = 43;  // points above the artwork
    static constexpr int kColumnGap = 25;        // points between the artwork and the texts
    static constexpr int kTextEndMargin = 24;    // points between the texts and the card's edge
    static constexpr int kWelcomePixelSize = 28;
    static constexpr int kMessagePixelSize = 18;
    static constexpr int kMessageLineSpacing = 14;  // points between the message's lines
    static constexpr int kButtonPixelSize = 14;
    static constexpr int kSpaceBelowWelcome = 16;           // points
    static constexpr int kSpaceBelowMessage = 32;           // points
    static constexpr int kSpaceBeforeGotIt = 9;             // points
    static constexpr int kSpaceBeforeHelp = 18;             // points
    static constexpr QMargins kGotItPadding{12, 6, 12, 6};  // points
    static constexpr qreal kGotItCornerRadius = 2;          // points

    explicit MenuOnboardingView(UrlOpener openUrl, QWidget* parent = nullptr);

    QLabel* welcomeLabel() const { return welcome_; }
    QLabel* messageLabel() const { return message_; }
    QAbstractButton* gotItButton() const { return gotIt_; }
    QAbstractButton* helpButton() const { return help_; }
    ArtworkView* artwork() const { return artwork_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void closeWindow();

    UrlOpener openUrl_;
    QLabel* welcome_ = nullptr;
    QLabel* message_ = nullptr;
    QAbstractButton* gotIt_ = nullptr;
    QAbstractButton* help_ = nullptr;
    ArtworkView* artwork_ = nullptr;
};

// The hint to drag over the area to capture: one line of white text on black at 50 %, at least
// 369 x 60 points, corners of radius 4. It has no controls.
class TarvoOnboardingView : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize kMinimumSize{369, 60};  // points
    static constexpr qreal kCornerRadius = 4;      // points
    static constexpr int kPadding = 16;            // points around the text
    static constexpr int kTextPixelSize = 18;
    static constexpr qreal kBackgroundOpacity = 0.5;  // of black

    explicit TarvoOnboardingView(QWidget* parent = nullptr);

    QLabel* textLabel() const { return text_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* text_ = nullptr;
};

// A borderless window holding one of the two views, as large as the view, centred on the primary
// screen, with round corners (antialiased and translucent where a compositing manager runs; cut by
// a shape around an opaque card where none does, following the manager as it comes and goes). It is a plain window (see
// PlainWindows.h) and deletes itself once closed. The first-run window is brought to the front and takes the keyboard;
// the hint takes neither the keyboard nor the pointer, because it asks the user to drag in the capture application
// below.
class OnboardingWindow : public QWidget {
    Q_OBJECT
public:
    enum class Kind { firstRun, dragHint };

    OnboardingWindow(Kind kind, UrlOpener openUrl);

    Kind kind() const { return kind_; }
    QWidget* rootView() const { return rootView_; }
    // Shows the window centred on the primary screen (the first run's also activated).
    void present();

private:
    void applyCorners();

    Kind kind_;
    QWidget* rootView_ = nullptr;
    qreal cornerRadius_ = 0;  // points
};

// The one onboarding or hint window Tarvo Menu has open at a time; the program's delegate holds
// one of these. Showing a window closes the one held before. A timed close, armed when a window
// is shown through the "onboarding" request, closes only that window: a window that replaced it
// stays for its own delay, or until the user closes it.
class OnboardingWindows : public QObject, public OnboardingHost {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kAutoCloseDelay{5000};

    // The help link opens its page through `openUrl`.
    explicit OnboardingWindows(UrlOpener openUrl = &tarvo::openURL,
                               std::chrono::milliseconds autoCloseDelay = kAutoCloseDelay, QObject* parent = nullptr);
    ~OnboardingWindows() override;

    // The first-run window, brought to the front.
    OnboardingWindow* showOnboarding(Closing closing = Closing::byUser) override;
    OnboardingWindow* showDragHint() override;
    void close() override;
    OnboardingWindow* window() const override { return window_; }

private:
    OnboardingWindow* show(OnboardingWindow::Kind kind, Closing closing);

    UrlOpener openUrl_;
    std::chrono::milliseconds autoCloseDelay_;
    QPointer<OnboardingWindow> window_;
};

}  // namespace tarvo::menu
