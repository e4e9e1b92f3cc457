#pragma once

class QWidget;

namespace tarvo::menu {

// The one onboarding or hint window Tarvo Menu has open at a time, as the delegate (the first
// launch) and the URL handler (the "onboarding" and "close-onboarding" requests) use it. Showing a
// window closes the one held before. The windows themselves are menu/ui's OnboardingWindows.
class OnboardingHost {
public:
    enum class Closing {
        byUser,      // stays until the user closes it (the first launch)
        afterDelay,  // also closed by the timer of the "onboarding" request
    };

    virtual ~OnboardingHost() = default;

    // The first-run window, brought to the front; null when none could be made.
    virtual QWidget* showOnboarding(Closing closing) = 0;
    // The drag hint; it has no controls, so it always closes after the delay.
    virtual QWidget* showDragHint() = 0;
    // Closes the held window, if any, and forgets it.
    virtual void close() = 0;
    // The window held now; null when none is, or when the user closed it.
    virtual QWidget* window() const = 0;
};

}  // namespace tarvo::menu
