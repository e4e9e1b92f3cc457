#include "menu/ui/MenuColors.h"
#include "menu/ui/PlainButtons.h"
#include "tests/support/Wait.h"

#include <QApplication>
#include <QBoxLayout>
#include <QHelpEvent>
#include <QTest>
#include <QToolTip>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace tarvo::menu;
using tarvo::test::waitUntil;

const QColor kWindowColor(255, 255, 255);

// A shown window with a white background and a column whose content is `margin` points in, so that
// events come through the window as the pointer would send them and grabs show what lies beneath.
struct Column {
    explicit Column(int margin = 20) {
        window.setAutoFillBackground(true);
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, kWindowColor);
        window.setPalette(palette);
        window.setFixedWidth(300);
        layout = new QVBoxLayout(&window);
        layout->setContentsMargins(margin, 10, margin, 10);
        layout->setSpacing(0);
    }
    void show() {
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    QPoint inWindow(const QWidget* widget, QPoint local) const { return widget->mapTo(&window, local); }
    // Moves the pointer out of the window's widgets, then onto a point of `widget`.
    void pointAt(const QWidget* widget, QPoint local) {
        QTest::mouseMove(window.windowHandle(), QPoint(1, 1));
        QTest::mouseMove(window.windowHandle(), inWindow(widget, local));
    }
    void click(const QWidget* widget) {
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, inWindow(widget, widget->rect().center()));
    }

    QWidget window;
    QVBoxLayout* layout;
};

// Channels within 2 of each other (rounding of premultiplied alpha).
bool near(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 &&
           std::abs(a.blue() - b.blue()) <= 2 && std::abs(a.alpha() - b.alpha()) <= 2;
}

::testing::AssertionResult colourIs(const QColor& actual, const QColor& expected) {
    if (near(actual, expected)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "colour " << qPrintable(actual.name(QColor::HexArgb)) << ", expected "
                                         << qPrintable(expected.name(QColor::HexArgb));
}

// What a colour looks like painted over the window's white.
QColor overWindow(const QColor& color) {
    const auto channel = [&](int value, int under) {
        return qRound(value * color.alphaF() + under * (1 - color.alphaF()));
    };
    return QColor(channel(color.red(), kWindowColor.red()), channel(color.green(), kWindowColor.green()),
                  channel(color.blue(), kWindowColor.blue()));
}

QLabel* textLabel(const QString& text) { return new QLabel(text); }

// The resting and pointer colours, as painted, for every combination of enabled and background;
// clicks act only while enabled, and a button enabled under the pointer lights up at once.
TEST(PlainButtonTest, PointerColourShowsOnlyWhileEnabled) {
    struct Case {
        const char* name;
        bool needsBackground;
        bool disabled;
        bool litUnderPointer;
    };
    const Case cases[] = {
        {"plain", false, false, true},
        {"with background", true, false, true},
        {"disabled", false, true, false},
        {"disabled with background", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Column column;
        int clicks = 0;
        auto* button = new PlainButton({.width = 120,
                                        .height = 32,
                                        .maxWidth = std::nullopt,
                                        .tooltip = std::nullopt,
                                        .needsBackground = c.needsBackground,
                                        .disabled = c.disabled},
                                       textLabel(QStringLiteral("Save")), [&clicks] { ++clicks; });
        column.layout->addWidget(button);
        column.show();
        // Grabs show the button over the window's white.
        const QColor resting =
            overWindow(c.needsBackground ? colors::withOpacity(colors::secondary(button->palette()), 0.8)
                                         : QColor(Qt::transparent));
        const QColor lit = overWindow(QColor::fromRgbF(0, 0, 0, 0.12));
        // Inside the rounded shape, clear of the centred label.
        const QPoint sample(6, 16);
        EXPECT_TRUE(colourIs(button->grab().toImage().pixelColor(sample), resting));

        column.pointAt(button, button->rect().center());
        ASSERT_TRUE(waitUntil([&] { return button->isHovering(); }));
        EXPECT_TRUE(colourIs(button->grab().toImage().pixelColor(sample), c.litUnderPointer ? lit : resting));
        column.click(button);
        EXPECT_EQ(clicks, c.disabled ? 0 : 1);

        button->setEnabled(true);
        EXPECT_TRUE(colourIs(button->grab().toImage().pixelColor(sample), lit));
        column.pointAt(&column.window, QPoint(1, 1));
        ASSERT_TRUE(waitUntil([&] { return !button->isHovering(); }));
        EXPECT_TRUE(colourIs(button->grab().toImage().pixelColor(sample), resting));
        // Corners of radius 4: the very corner pixel stays (almost) white.
        column.pointAt(button, button->rect().center());
        ASSERT_TRUE(waitUntil([&] { return button->isHovering(); }));
        EXPECT_GT(button->grab().toImage().pixelColor(0, 0).red(), (lit.red() + kWindowColor.red()) / 2);
    }
}

// The frame: given sizes fix the button and centre the label; without them the button takes the
// label's size, and a stretching title makes a stretching button.
TEST(PlainButtonTest, FramesTheLabel) {
    Column column;
    auto* square = new SquarePlainButton(QStringLiteral("gearshape"), std::nullopt, {});
    auto* stretching = new QLabel(QStringLiteral("Stretches"));
    TitleTextStyle{Qt::AlignHCenter}.apply(*stretching);
    auto* wide = new PlainButton({}, stretching);
    auto* natural = new PlainButton({}, textLabel(QStringLiteral("Natural")));
    column.layout->addWidget(square, 0, Qt::AlignLeft);
    column.layout->addWidget(wide);
    column.layout->addWidget(natural, 0, Qt::AlignLeft);
    column.show();

    EXPECT_EQ(square->size(), QSize(24, 24));
    EXPECT_EQ(square->symbol()->geometry(), QRect(4, 4, 16, 16));
    EXPECT_EQ(square->symbol()->name(), "gearshape");
    EXPECT_EQ(wide->width(), 260);
    EXPECT_EQ(stretching->width(), 260);
    EXPECT_EQ(stretching->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    EXPECT_EQ(natural->size(), natural->label()->sizeHint());
}

// A tooltip that is absent or empty gives none; a text gives that text.
TEST(PlainButtonTest, TooltipOnlyWhenNotEmpty) {
    struct Case {
        const char* name;
        std::optional<QString> tooltip;
        QString shown;
    };
    const Case cases[] = {
        {"absent", std::nullopt, QString()},
        {"empty", QString(), QString()},
        {"text", QStringLiteral("Retry"), QStringLiteral("Retry")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Column column;
        auto* button = new SquarePlainButton(QStringLiteral("arrow.clockwise"), c.tooltip, {});
        column.layout->addWidget(button);
        column.show();
        QToolTip::hideText();
        const QPoint centre = button->rect().center();
        QHelpEvent help(QEvent::ToolTip, centre, button->mapToGlobal(centre));
        QApplication::sendEvent(button, &help);
        EXPECT_EQ(button->toolTip(), c.shown);
        EXPECT_EQ(QToolTip::isVisible(), !c.shown.isEmpty());
        EXPECT_EQ(QToolTip::text(), c.shown);
        QToolTip::hideText();
    }
}

// Added to a column, the row's highlight reaches 8 points into the column's margins on both sides,
// its title lines up with the column's content, and 3 points above and below stay unlit.
TEST(StretchPlainButtonTest, HighlightOverhangsTheColumnByEightPoints) {
    constexpr int kMargin = 20;
    Column column(kMargin);
    auto* above = new QLabel(QStringLiteral("Content"));
    column.layout->addWidget(above);
    auto* plainRow = new StretchPlainButton({.title = QStringLiteral("Help"),
                                             .symbol = std::nullopt,
                                             .trailingSymbol = std::nullopt,
                                             .trailingImage = std::nullopt,
                                             .titleAlignment = Qt::AlignLeading},
                                            {});
    auto* symbolRow = new StretchPlainButton({.title = QStringLiteral("Retry"),
                                              .symbol = QStringLiteral("arrow.clockwise"),
                                              .trailingSymbol = std::nullopt,
                                              .trailingImage = std::nullopt,
                                              .titleAlignment = Qt::AlignLeading},
                                             {});
    StretchPlainButton::addTo(*column.layout, plainRow);
    StretchPlainButton::addTo(*column.layout, symbolRow);
    column.show();

    const int contentWidth = column.window.width() - 2 * kMargin;
    EXPECT_EQ(above->width(), contentWidth);
    for (StretchPlainButton* row : {plainRow, symbolRow}) {
        EXPECT_EQ(row->geometry().left(), kMargin - 8);
        EXPECT_EQ(row->width(), contentWidth + 16);
        EXPECT_EQ(row->button()->geometry(), QRect(0, 3, row->width(), row->height() - 6));
        EXPECT_EQ(row->button()->height(), 24);
    }
    EXPECT_EQ(column.inWindow(plainRow->titleLabel(), {}).x(), kMargin);
    // The leading symbol's 12-point frame and the default spacing come before the title.
    EXPECT_EQ(column.inWindow(symbolRow->leadingSymbol(), {}).x(), kMargin);
    EXPECT_EQ(symbolRow->leadingSymbol()->width(), 12);
    EXPECT_EQ(column.inWindow(symbolRow->titleLabel(), {}).x(), kMargin + 12 + 8);

    column.pointAt(plainRow->button(), QPoint(40, 12));
    ASSERT_TRUE(waitUntil([&] { return plainRow->button()->isHovering(); }));
    const QImage image = column.window.grab().toImage();
    const QColor lit(224, 224, 224);  // 12 % black over white
    const int middle = plainRow->geometry().center().y();
    EXPECT_TRUE(colourIs(image.pixelColor(kMargin - 6, middle), lit)) << "in the left overhang";
    EXPECT_TRUE(colourIs(image.pixelColor(column.window.width() - kMargin + 5, middle), lit)) << "in the right one";
    EXPECT_TRUE(colourIs(image.pixelColor(kMargin - 10, middle), kWindowColor)) << "beyond the overhang";
    EXPECT_TRUE(colourIs(image.pixelColor(kMargin + 100, plainRow->geometry().top() + 1), kWindowColor))
        << "in the space above";
    EXPECT_TRUE(colourIs(image.pixelColor(kMargin + 100, plainRow->geometry().bottom() - 1), kWindowColor))
        << "in the space below";
}

// After the title comes the trailing symbol when there is one, else the trailing image in a 24-point
// frame drawn in the text's colour, else nothing; a trailing title stands 1 point from it, others 8.
TEST(StretchPlainButtonTest, TrailingSymbolWinsOverTheImage) {
    struct Case {
        const char* name;
        std::optional<QString> trailingSymbol;
        std::optional<QString> trailingImage;
        Qt::Alignment alignment;
        std::optional<ArtworkKind> kind;
        QString shown;
        int gap;
    };
    const Case cases[] = {
        {"both", QStringLiteral("chevron.right"), QStringLiteral("OpenExternalIcon"), Qt::AlignLeading,
         ArtworkKind::symbol, QStringLiteral("chevron.right"), 8},
        {"image only", std::nullopt, QStringLiteral("OpenExternalIcon"), Qt::AlignTrailing, ArtworkKind::image,
         QStringLiteral("OpenExternalIcon"), 1},
        {"neither", std::nullopt, std::nullopt, Qt::AlignLeading, std::nullopt, QString(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Column column;
        auto* row = new StretchPlainButton({.title = QStringLiteral("View all captures"),
                                            .symbol = std::nullopt,
                                            .trailingSymbol = c.trailingSymbol,
                                            .trailingImage = c.trailingImage,
                                            .titleAlignment = c.alignment},
                                           {});
        QPalette palette = row->palette();
        palette.setColor(QPalette::ButtonText, Qt::red);
        row->setPalette(palette);
        StretchPlainButton::addTo(*column.layout, row);
        column.show();

        const QList<ArtworkView*> drawings = row->findChildren<ArtworkView*>();
        ArtworkView* trailing = row->trailingArtwork();
        if (!c.kind) {
            EXPECT_EQ(trailing, nullptr);
            EXPECT_TRUE(drawings.isEmpty());
            continue;
        }
        ASSERT_NE(trailing, nullptr);
        EXPECT_EQ(drawings, QList<ArtworkView*>{trailing});
        EXPECT_EQ(trailing->kind(), *c.kind);
        EXPECT_EQ(trailing->name(), c.shown);
        EXPECT_TRUE(trailing->isDrawnAsTemplate());
        if (c.kind == ArtworkKind::image) {
            EXPECT_EQ(trailing->width(), 24);
        }
        EXPECT_EQ(trailing->x() - row->titleLabel()->geometry().right() - 1, c.gap);
        EXPECT_EQ(row->titleLabel()->alignment() & Qt::AlignHorizontal_Mask, c.alignment);
        // The drawing paints in the text's colour only: over the window's white every pixel is white,
        // red, or a blend of the two at the shape's edges.
        const QImage drawn = trailing->grab().toImage();
        int red = 0;
        for (int y = 0; y < drawn.height(); ++y) {
            for (int x = 0; x < drawn.width(); ++x) {
                const QColor pixel = drawn.pixelColor(x, y);
                EXPECT_TRUE(pixel.red() == 255 && pixel.green() == pixel.blue()) << x << "," << y;
                red += pixel.green() < 40 ? 1 : 0;
            }
        }
        EXPECT_GT(red, 10);
    }
}

}  // namespace
