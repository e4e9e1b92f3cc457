// Renders the settings' on/off rows and the shortcut field in its states to
// "<folder>/<prefix>-<name>.png", for looking at sizes, colours and key texts. Run it on the X
// server whose keyboard layout names the keys:
//
//     QT_QPA_PLATFORM=xcb tarvo-setting-rows-shots <folder> [prefix]
#include "menu/shell/KeyComboText.h"
#include "menu/ui/SettingRows.h"
#include "tests/support/ShotFile.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace {

using namespace tarvo::menu;

constexpr int kPopoverWidth = 400;  // points: the popover's width
constexpr int kPadding = 16;        // points around the content, as the settings screen pads it

// Gives false when the picture could not be saved; main turns that into exit code 1.
bool save(QWidget& widget, const QString& folder, const QString& prefix, const QString& name) {
    return tarvo::test::saveShot(widget, tarvo::test::shotPath(folder, prefix, name));
}

// A column as wide as the popover, on the popover's background.
QWidget* column(QVBoxLayout*& layout) {
    // The panel has no parent, so the caller owns it and wraps it in a unique_ptr. The layout
    // belongs to the panel and is only lent out through the reference.
    auto* panel = new QWidget;
    panel->setAutoFillBackground(true);
    panel->setFixedWidth(kPopoverWidth);
    layout = new QVBoxLayout(panel);
    // 400 points less 16 on each side leaves 368 for a row.
    layout->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    layout->setSpacing(10);
    return panel;
}

}  // namespace

int main(int argc, char* argv[]) {
    // Comes before the arguments are read: QApplication takes the options Qt knows out of argc and
    // argv, so the folder and prefix are looked for in what is left.
    QApplication application(argc, argv);
    const auto arguments = tarvo::test::shotArguments(argc, argv, QStringLiteral("rows"));
    // Exit code 2 means unusable arguments, 1 a picture that was not saved, 0 success.
    if (!arguments) return 2;
    const QString folder = arguments->folder;
    const QString prefix = arguments->prefix;
    bool saved = true;

    QVBoxLayout* rowsLayout = nullptr;
    // column() fills rowsLayout before the next line uses it. The rows added below become children
    // of the panel and are deleted with it.
    std::unique_ptr<QWidget> rows(column(rowsLayout));
    // The braces hold symbol, title and tooltip, in that order; the empty second argument means
    // that nobody is told of a flip.
    rowsLayout->addWidget(
        new SettingListItemView(true, {}, {std::nullopt, QStringLiteral("Play sounds"), std::nullopt}));
    rowsLayout->addWidget(
        new SettingListItemView(false, {}, {std::nullopt, QStringLiteral("Launch at login"), QStringLiteral("Tip")}));
    rowsLayout->addWidget(new SettingListItemView(
        true, {}, {QStringLiteral("gearshape"), QStringLiteral("Copy the direct link after an upload"), std::nullopt}));
    auto* disabled = new SettingListItemView(false, {}, {std::nullopt, QStringLiteral("Disabled, off"), std::nullopt});
    disabled->setEnabled(false);
    rowsLayout->addWidget(disabled);
    // The panel is never shown, so it has to be given the height its layout asks for before it is
    // drawn.
    rows->adjustSize();
    // save() stands left of && so that it runs even after an earlier failure; the second picture
    // is still tried when the first one failed.
    saved = save(*rows, folder, prefix, QStringLiteral("setting-rows")) && saved;

    QVBoxLayout* fieldsLayout = nullptr;
    std::unique_ptr<QWidget> fields(column(fieldsLayout));
    const KeyCombination shiftOptionV{9, KeyCombination::kShift | KeyCombination::kOption};
    const KeyCombination controlCommandSpace{49, KeyCombination::kControl | KeyCombination::kCommand};
    const KeyCombination f13{105, 0};
    const KeyCombination optionY{16, KeyCombination::kOption};
    fieldsLayout->addWidget(tarvo::test::shotCaption(QStringLiteral("Nothing assigned")));
    fieldsLayout->addWidget(new HotKeyFieldView(std::nullopt, std::nullopt), 0, Qt::AlignHCenter);
    fieldsLayout->addWidget(
        tarvo::test::shotCaption(QStringLiteral("Assigned now: ") + keyComboDisplayText(shiftOptionV)));
    // The first argument is the newly recorded combination, the second the one in force.
    fieldsLayout->addWidget(new HotKeyFieldView(std::nullopt, shiftOptionV), 0, Qt::AlignHCenter);
    fieldsLayout->addWidget(tarvo::test::shotCaption(QStringLiteral("Just recorded, not saved")));
    // With both given, the field shows the recorded one, in the accent colour.
    fieldsLayout->addWidget(new HotKeyFieldView(controlCommandSpace, shiftOptionV), 0, Qt::AlignHCenter);
    fieldsLayout->addWidget(
        tarvo::test::shotCaption(QStringLiteral("A lone F13, and Alt with the key at the Y place")));
    fieldsLayout->addWidget(new HotKeyFieldView(f13, std::nullopt), 0, Qt::AlignHCenter);
    fieldsLayout->addWidget(new HotKeyFieldView(optionY, std::nullopt), 0, Qt::AlignHCenter);
    // The note is null when there is no reason to give, hence the test before it is added.
    if (QLabel* note = makeShortcutsUnavailableNote(QStringLiteral("a Wayland session"))) {
        fieldsLayout->addWidget(tarvo::test::shotCaption(QStringLiteral("In a Wayland session:")));
        fieldsLayout->addWidget(note);
    }
    fields->adjustSize();
    saved = save(*fields, folder, prefix, QStringLiteral("shortcut-field")) && saved;
    return saved ? 0 : 1;
}
