/*
 * Drives real alerts through scripted user input and checks the answers, texts, icons, width and
 * button order they give. Presenting an alert blocks, so presentAndDrive queues a callback first;
 * it runs inside the alert's own event loop, finds the active modal box and hands it to the test's
 * lambda. The answer cases feed that lambda a script of Actions, while other tests inspect the box
 * directly and then close it. Buttons are addressed by their position from left to right, which
 * matches the request's indices only as long as the presenter keeps the given order; the desktop
 * tests check that under four button layouts.
 */
#include "platform/ui/QtAlertPresenter.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMessageBox>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyle>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using plat::AlertPresenter;
using plat::AlertRequest;
using plat::AlertStyle;

// Sorts by where the buttons are on screen, because the order of QMessageBox::buttons() need not
// be the visual one. Positions are mapped to the box since the buttons sit inside a nested button
// box with its own coordinates. Call it once the alert is shown and laid out.
std::vector<QPushButton*> buttonsLeftToRight(const QMessageBox& box) {
    std::vector<QPushButton*> buttons;
    for (QAbstractButton* button : box.buttons()) {
        if (auto* pushButton = qobject_cast<QPushButton*>(button)) {
            buttons.push_back(pushButton);
        }
    }
    std::sort(buttons.begin(), buttons.end(), [&box](const QWidget* a, const QWidget* b) {
        return a->mapTo(&box, QPoint()).x() < b->mapTo(&box, QPoint()).x();
    });
    return buttons;
}

// Presents `request` and runs `drive` on the alert once it is on screen; answers
// what present() returned.
int presentAndDrive(const AlertRequest& request, const std::function<void(QMessageBox&)>& drive) {
    // Queued before present() is called: a zero timer fires only when an event loop runs, and here
    // that is the loop in which present() waits for the user.
    QTimer::singleShot(0, [&drive] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            ADD_FAILURE() << "no alert on screen";
            // Ends the running event loop, so that a missing alert gives a failed test rather than
            // one that waits forever.
            QCoreApplication::exit();
            return;
        }
        drive(*box);
        if (box->isVisible()) {
            ADD_FAILURE() << "the alert is still open after the script";
            // A script that leaves the alert open would otherwise keep present() from returning
            // and hang the whole suite.
            box->done(QDialog::Rejected);
        }
    });
    plat::QtAlertPresenter presenter;
    return presenter.present(request);
}

enum class Step { pressEscape, pressReturn, pressSpace, closeWindow, click, focus };

struct Action {
    Step step;
    // Position from the left, needed by click and focus only. Left at -1 for those, the cast to
    // size_t gives a huge index and at() throws.
    int button = -1;
};

// Sends a key the way the user types it: to the focused widget, from where an
// unhandled key goes up to the dialog.
void typeKey(QMessageBox& box, Qt::Key key) {
    QWidget* target = box.focusWidget() ? box.focusWidget() : &box;
    // sendEvent delivers at once, so the box has already reacted when this returns and the caller
    // can check whether it is still visible. The release matters as well: a push button clicks
    // when Space is let go, not when it is pressed.
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(target, &release);
}

void perform(QMessageBox& box, const Action& action) {
    switch (action.step) {
        case Step::pressEscape:
            typeKey(box, Qt::Key_Escape);
            break;
        case Step::pressReturn:
            typeKey(box, Qt::Key_Return);
            break;
        case Step::pressSpace:
            typeKey(box, Qt::Key_Space);
            break;
        case Step::closeWindow:
            box.close();
            break;
        case Step::click:
            buttonsLeftToRight(box).at(static_cast<std::size_t>(action.button))->click();
            break;
        case Step::focus:
            buttonsLeftToRight(box).at(static_cast<std::size_t>(action.button))->setFocus();
            break;
    }
}

struct AnswerCase {
    const char* name;
    AlertRequest request;
    std::vector<Action> script;  // stops once the alert has closed
    int expectedAnswer;
};

// GoogleTest finds this overload by argument lookup and prints the case's name in place of the
// struct's raw bytes.
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

const QStringList saveDiscardCancel{QStringLiteral("Save"), QStringLiteral("Don't Save"), QStringLiteral("Cancel")};
const QStringList allowLaterDeny{QStringLiteral("Allow"), QStringLiteral("Later"), QStringLiteral("Deny")};

class QtAlertPresenterAnswerTest : public testing::TestWithParam<AnswerCase> {};

TEST_P(QtAlertPresenterAnswerTest, AnswersTheButtonTheUserChose) {
    const AnswerCase& c = GetParam();
    const int answer = presentAndDrive(c.request, [&c](QMessageBox& box) {
        for (const Action& action : c.script) {
            // An action that closes the alert ends the script. This gives the trailing click in
            // some cases its meaning: if Return wrongly chose button 0, the following click on 1
            // would be skipped and the answer would be 0 instead of 1.
            if (!box.isVisible()) {
                break;
            }
            perform(box, action);
        }
    });
    EXPECT_EQ(answer, c.expectedAnswer);
}

// Builds a request in which only the buttons and their roles vary. Both roles are indices into
// `buttons`, and nullopt means that no button has the role.
AlertRequest request(QStringList buttons, std::optional<int> defaultButton, std::optional<int> escapeButton) {
    return AlertRequest{.messageText = QStringLiteral("Message"),
                        .informativeText = QStringLiteral("Details"),
                        .style = AlertStyle::warning,
                        .buttons = std::move(buttons),
                        .defaultButton = defaultButton,
                        .escapeButton = escapeButton};
}

// Where Return must do nothing, a click on button 1 follows, so the alert still ends with a known
// answer. The lone button case matters because QMessageBox by itself takes a single button as its
// escape button; here Escape and closing must give noButton instead. The default of 7 lies outside
// the valid 0 to 2 and has to act like no default at all. An empty list still answers 0, for the
// one button that is supplied.
INSTANTIATE_TEST_SUITE_P(
    Scripts, QtAlertPresenterAnswerTest,
    testing::Values(
        AnswerCase{"EscapeChoosesEscapeButton", request(saveDiscardCancel, 0, 2), {{Step::pressEscape}}, 2},
        AnswerCase{"ReturnChoosesDefaultButton", request(saveDiscardCancel, 0, 2), {{Step::pressReturn}}, 0},
        AnswerCase{"ReturnChoosesDefaultWhileAnotherButtonHasFocus",
                   request(saveDiscardCancel, 0, 2),
                   {{Step::focus, 2}, {Step::pressReturn}},
                   0},
        AnswerCase{"ReturnWithoutDefaultChoosesNothing",
                   request(allowLaterDeny, std::nullopt, 2),
                   {{Step::pressReturn}, {Step::click, 1}},
                   1},
        AnswerCase{"ReturnWithoutDefaultIgnoresFocusedButton",
                   request(allowLaterDeny, std::nullopt, 2),
                   {{Step::focus, 0}, {Step::pressReturn}, {Step::click, 1}},
                   1},
        AnswerCase{
            "SpaceChoosesFocusedButton", request(allowLaterDeny, 0, 2), {{Step::focus, 1}, {Step::pressSpace}}, 1},
        AnswerCase{"ClickChoosesThatButton", request(allowLaterDeny, 0, 1), {{Step::click, 2}}, 2},
        AnswerCase{"EscapeWithoutEscapeButtonIgnoresLoneButton",
                   request({QStringLiteral("Open Settings")}, std::nullopt, std::nullopt),
                   {{Step::pressEscape}, {Step::closeWindow}},
                   AlertPresenter::noButton},
        AnswerCase{"ClosingWindowChoosesEscapeButton", request(allowLaterDeny, 0, 1), {{Step::closeWindow}}, 1},
        AnswerCase{"ClosingWindowWithoutEscapeButtonChoosesNone",
                   request(allowLaterDeny, 0, std::nullopt),
                   {{Step::closeWindow}},
                   AlertPresenter::noButton},
        AnswerCase{"NoButtonsGivesDefaultOkButton", request({}, std::nullopt, std::nullopt), {{Step::pressReturn}}, 0},
        AnswerCase{"DefaultOutOfRangeIsIgnored",
                   request(allowLaterDeny, 7, std::nullopt),
                   {{Step::pressReturn}, {Step::click, 1}},
                   1}),
    [](const testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

TEST(QtAlertPresenterTest, ShowsTextsLiterally) {
    const AlertRequest markup{.messageText = QStringLiteral("<b>Terminal</b> wants to record"),
                              .informativeText = QStringLiteral("Reason: <i>&amp;</i>"),
                              .buttons = {QStringLiteral("Save & Close"), QStringLiteral("Cancel")},
                              .escapeButton = 1};
    presentAndDrive(markup, [&markup](QMessageBox& box) {
        QStringList shownTexts;
        for (const QLabel* label : box.findChildren<QLabel*>()) {
            // Labels without text, such as the one holding the icon, have no format worth
            // checking.
            if (!label->text().isEmpty()) {
                EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
                shownTexts.append(label->text());
            }
        }
        EXPECT_TRUE(shownTexts.contains(markup.messageText));
        EXPECT_TRUE(shownTexts.contains(markup.informativeText));

        const QPushButton* saveAndClose = buttonsLeftToRight(box).at(0);
        // A single '&' in a button's text marks the next character as a shortcut, so the presenter
        // has to escape it for the label to read as given.
        EXPECT_TRUE(QKeySequence::mnemonic(saveAndClose->text()).isEmpty()) << "'&' became a mnemonic";
        EXPECT_TRUE(saveAndClose->text().contains(QStringLiteral("Close")));
        box.close();
    });
}

// A one-word message with one button would make a box so narrow that its title is cut.
TEST(QtAlertPresenterTest, AShortAlertIsWideEnoughForItsTitle) {
    presentAndDrive({.messageText = QStringLiteral("Failed")}, [](QMessageBox& box) {
        EXPECT_GE(box.width(), 360);
        box.close();
    });
}

TEST(QtAlertPresenterTest, StyleChoosesIcon) {
    const std::vector<std::pair<AlertStyle, QMessageBox::Icon>> styles{
        {AlertStyle::informational, QMessageBox::Information},
        {AlertStyle::warning, QMessageBox::Warning},
        {AlertStyle::critical, QMessageBox::Critical}};
    for (const auto& [style, icon] : styles) {
        // No buttons are listed, so index 0 means the button the presenter supplies by itself.
        const AlertRequest styled{.messageText = QStringLiteral("Message"), .style = style, .escapeButton = 0};
        presentAndDrive(styled, [icon](QMessageBox& box) {
            EXPECT_EQ(box.icon(), icon);
            box.close();
        });
    }
}

// Stands in for a desktop's dialog button convention.
class ButtonLayoutStyle final : public QProxyStyle {
public:
    explicit ButtonLayoutStyle(QDialogButtonBox::ButtonLayout layout) : layout_(layout) {}

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        // QDialogButtonBox asks the style for this hint and arranges its buttons by role
        // accordingly. Every other hint goes on to the base style.
        if (hint == SH_DialogButtonLayout) {
            return layout_;
        }
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }

private:
    QDialogButtonBox::ButtonLayout layout_;
};

class QtAlertPresenterDesktopTest : public testing::TestWithParam<QDialogButtonBox::ButtonLayout> {
protected:
    // QApplication owns the style it is given and deletes it when replaced.
    void SetUp() override { QApplication::setStyle(new ButtonLayoutStyle(GetParam())); }
    void TearDown() override { QApplication::setStyle(savedStyleName_); }

private:
    // Read when the fixture is constructed, before SetUp replaces the style. The name is kept
    // rather than a pointer, since the replaced style object is deleted; TearDown creates the
    // style anew from it.
    QString savedStyleName_ = QApplication::style()->name();
};

// The layouts place accepting and rejecting buttons differently, so an alert that left the order
// to button roles would fail under at least one of them. Clicking the leftmost button also shows
// that the answer follows the request's index. Texts can be compared directly because none of
// these labels contains '&'.
TEST_P(QtAlertPresenterDesktopTest, ButtonsKeepTheGivenOrder) {
    const AlertRequest ordered = request(allowLaterDeny, 0, 2);
    const int answer = presentAndDrive(ordered, [&ordered](QMessageBox& box) {
        QStringList shownOrder;
        for (const QPushButton* button : buttonsLeftToRight(box)) {
            shownOrder.append(button->text());
        }
        EXPECT_EQ(shownOrder, ordered.buttons);
        buttonsLeftToRight(box).at(0)->click();
    });
    EXPECT_EQ(answer, 0);
}

std::string layoutName(const testing::TestParamInfo<QDialogButtonBox::ButtonLayout>& info) {
    switch (info.param) {
        case QDialogButtonBox::WinLayout:
            return "Windows";
        case QDialogButtonBox::MacLayout:
            return "Mac";
        case QDialogButtonBox::KdeLayout:
            return "Kde";
        case QDialogButtonBox::GnomeLayout:
            return "Gnome";
        default:
            // The index keeps names unique, which GoogleTest requires, should further layouts be
            // added without a name here.
            return "Other" + std::to_string(info.index);
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, QtAlertPresenterDesktopTest,
                         testing::Values(QDialogButtonBox::WinLayout, QDialogButtonBox::MacLayout,
                                         QDialogButtonBox::KdeLayout, QDialogButtonBox::GnomeLayout),
                         layoutName);

TEST(AlertPresenterTest, ReturnCodesCountFromTheFirstButton) {
    EXPECT_EQ(AlertPresenter::returnCode(0), 1000);
    EXPECT_EQ(AlertPresenter::returnCode(2), 1002);
    // noButton is passed through unchanged instead of being offset by 1000 like an index.
    EXPECT_EQ(AlertPresenter::returnCode(AlertPresenter::noButton), AlertPresenter::noButton);
}

}  // namespace
