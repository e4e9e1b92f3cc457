/*
 * Checks the building blocks of the settings: the on/off row, the shortcut field, and the texts
 * that go with shortcuts. The widgets are driven directly, without a settings model behind them: a
 * row reports flips to a callback, and the field is handed its combinations together with a
 * function that turns them into text. Geometry is checked only after a row was given a size and
 * shown, because the layout places its parts then.
 */
#include "menu/ui/SettingRows.h"

#include "menu/shell/HotKeyModel.h"
#include "menu/ui/Artwork.h"
#include "menu/ui/MenuColors.h"
#include "platform/core/Localization.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using namespace tarvo::menu;

// Names a combination by its raw numbers, so the expected texts do not depend on a keyboard
// layout: key code 8 with modifiers m gives "combo 8/m".
QString fakeText(const KeyCombination& combination) {
    return QStringLiteral("combo %1/%2").arg(combination.keyCode).arg(combination.modifiers);
}

TEST(SettingListItemViewTest, FlippingTheSwitchWritesOnceAndShowingWritesNothing) {
    // Declared before the row, whose callback refers to it, so that it outlives the row.
    std::vector<bool> writes;
    SettingListItemView row(false, [&](bool on) { writes.push_back(on); }, {std::nullopt, QStringLiteral("Sound"), {}});
    row.resize(300, 30);
    row.show();

    QTest::mouseClick(row.toggle(), Qt::LeftButton);
    // One click must give exactly one write; a row that also reported its own repaint of the new
    // state would leave two entries here.
    EXPECT_EQ(writes, std::vector<bool>{true});
    EXPECT_TRUE(row.isOn());
    QTest::mouseClick(row.toggle(), Qt::LeftButton);
    EXPECT_EQ(writes, (std::vector<bool>{true, false}));

    // A value changed elsewhere is shown, not written back.
    row.setOn(true);
    EXPECT_TRUE(row.isOn());
    EXPECT_EQ(writes.size(), 2u);
    // The track takes the accent colour also when the value was set from code, not only after a
    // click.
    EXPECT_EQ(row.toggle()->trackColor(), colors::accent(row.toggle()->palette()));
}

TEST(SettingListItemViewTest, SymbolAndTooltipOnlyWhenGiven) {
    SettingListItemView plain(true, {}, {std::nullopt, QStringLiteral("Copy <b>link</b>"), std::nullopt});
    EXPECT_EQ(plain.symbol(), nullptr);
    EXPECT_TRUE(plain.toggleRow()->toolTip().isEmpty());
    EXPECT_EQ(plain.titleLabel()->text(), QStringLiteral("Copy <b>link</b>"));
    // Read as rich text, this title would lose its tags and show a bold "link".
    EXPECT_EQ(plain.titleLabel()->textFormat(), Qt::PlainText) << "a title is shown as it is";

    SettingListItemView full(true, {}, {QStringLiteral("gearshape"), QStringLiteral("Launch"), QStringLiteral("Why")});
    ASSERT_NE(full.symbol(), nullptr);
    EXPECT_EQ(full.symbol()->name(), QStringLiteral("gearshape"));
    EXPECT_EQ(full.toggleRow()->toolTip(), QStringLiteral("Why"));
    // The switch sits at the trailing edge, after the title that takes the width.
    full.resize(400, 30);
    full.show();
    EXPECT_GT(full.toggle()->geometry().left(), full.titleLabel()->geometry().left());
    // The point (width, 0) of the switch is its right edge. Mapped into the row it must be 400,
    // the row's own width, so no margin is left after the switch.
    EXPECT_EQ(full.toggle()->mapTo(&full, QPoint(full.toggle()->width(), 0)).x(), full.width());
}

// Which text in which colour, for each pair of combinations.
TEST(HotKeyFieldViewTest, TextAndColourTable) {
    const KeyCombination recorded{9, KeyCombination::kShift};
    const KeyCombination current{8, KeyCombination::kOption};
    const struct {
        std::optional<KeyCombination> newKeyCombo;
        std::optional<KeyCombination> currentKeyCombo;
        QString text;
        bool accent;
    } cases[] = {
        {std::nullopt, std::nullopt, plat::L(QStringLiteral("unassigned")), false},
        {std::nullopt, current, fakeText(current), false},
        {recorded, std::nullopt, fakeText(recorded), true},
        {recorded, current, fakeText(recorded), true},
    };
    // One field serves all the cases, so each call must replace both the text and the colour the
    // case before it left.
    HotKeyFieldView field(std::nullopt, std::nullopt, fakeText);
    for (const auto& c : cases) {
        field.setKeyCombos(c.newKeyCombo, c.currentKeyCombo);
        EXPECT_EQ(field.text(), c.text);
        // The secondary colour, made readable on the field's white.
        const QColor expected = c.accent ? colors::accent(field.palette())
                                         : colors::readableOn(colors::secondary(field.palette()), {Qt::white});
        EXPECT_EQ(field.textColor(), expected) << qPrintable(c.text);
        EXPECT_EQ(field.label()->palette().color(QPalette::WindowText), expected);
    }
    // L() hands back the key when it has no text for it. Without this check the first case could
    // pass with the bare key on both sides.
    EXPECT_NE(plat::L(QStringLiteral("unassigned")), QStringLiteral("unassigned"));
    // Padded 24 points at the sides and 16 above and below the text.
    const QSize text = field.label()->sizeHint();
    // 24 on both sides makes 48 in width, 16 above and below makes 32 in height.
    EXPECT_EQ(field.sizeHint(), QSize(text.width() + 48, text.height() + 32));
    EXPECT_EQ(field.label()->font().pixelSize(), HotKeyFieldView::kTextPixelSize);
}

TEST(ShortcutTextsTest, ValidityMessagesAndTheUnavailableNoteHaveTexts) {
    for (const auto validity : {KeyComboValidity::modifierRequired, KeyComboValidity::takenByAnotherProgram,
                                KeyComboValidity::commonlyUsed, KeyComboValidity::usedByApp}) {
        const QString key = validityMessageKey(validity);
        EXPECT_NE(plat::L(key), key) << "no text for " << qPrintable(key);
    }
    // A valid combination has no message, which is told by an empty key.
    EXPECT_TRUE(validityMessageKey(KeyComboValidity::valid).isEmpty());

    EXPECT_EQ(makeShortcutsUnavailableNote(QString()), nullptr);
    // The note comes without a parent, so the caller has to own it.
    const std::unique_ptr<QLabel> note(makeShortcutsUnavailableNote(QStringLiteral("a Wayland session")));
    ASSERT_TRUE(note);
    EXPECT_EQ(note->text(), plat::L(QStringLiteral("shortcuts-unavailable")));
    EXPECT_EQ(note->toolTip(), QStringLiteral("a Wayland session"));
}

}  // namespace
