// Renders Tarvo Menu's onboarding window, its drag hint and a sheet of the plain buttons in their
// states to "<folder>/menu-ui-<name>.png", for looking at the artwork, sizes and colours.
//
//     QT_QPA_PLATFORM=offscreen tarvo-menu-ui-shots <folder>
#include "menu/ui/OnboardingWindows.h"
#include "menu/ui/PlainButtons.h"
#include "tests/support/ShotFile.h"

#include <QApplication>
#include <QDir>
#include <QEnterEvent>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>

namespace {

using namespace tarvo::menu;

constexpr int kMargin = 24;  // points of backdrop around what is shown

// Names the picture from the folder, the common "menu-ui" prefix and the given name. The result of
// the write goes back to main, which turns a false into exit status 1.
bool save(const QImage& image, const QString& folder, const QString& name) {
    return tarvo::test::saveShot(image, tarvo::test::shotPath(folder, QStringLiteral("menu-ui"), name));
}

// The widget on a backdrop like a desktop's, so that its translucency and corners show.
QImage onBackdrop(QWidget& widget, const QColor& backdrop) {
    const QPixmap pixmap = widget.grab();
    // The margin is added on both sides, so at a scale of 1 the 400-wide button sheet gives a
    // 448-wide picture.
    QImage image(pixmap.size() + QSize(2 * kMargin, 2 * kMargin), QImage::Format_ARGB32);
    // A new QImage holds undefined pixels, so the fill has to come before the drawing. The
    // widget's translucent pixels then blend with this colour.
    image.fill(backdrop);
    QPainter painter(&image);
    painter.drawPixmap(QPoint(kMargin, kMargin), pixmap);
    return image;
}

// Puts a widget in its hovered look without a real pointer, by sending it an Enter event directly.
// No Leave follows from here, so several widgets on one sheet can look pointed at together.
void pointAt(QWidget* widget) {
    const QPointF centre = QRectF(widget->rect()).center();
    QEnterEvent enter(centre, widget->mapTo(widget->window(), centre), widget->mapToGlobal(centre));
    QApplication::sendEvent(widget, &enter);
}

QLabel* textLabel(const QString& text) { return new QLabel(text); }

// Every kind of button, at rest, under the pointer and disabled, in a column as wide as the
// popover, the stretch rows overhanging the column's content as they do there.
QImage buttonSheet() {
    // The sheet lives on the stack and deletes its children when the function returns, so the
    // picture has to be taken before that.
    QWidget sheet;
    sheet.setAutoFillBackground(true);
    QPalette palette = sheet.palette();
    palette.setColor(QPalette::Window, QColor(246, 246, 246));
    sheet.setPalette(palette);
    // With the 14-point margins on each side, 372 points are left for the column's content.
    sheet.setFixedWidth(400);
    auto* column = new QVBoxLayout(&sheet);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(6);

    // Created without a parent: the grid and the widgets in it pass to the sheet when the column
    // takes the grid in below.
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(8);
    grid->addWidget(tarvo::test::shotCaption(QStringLiteral("at rest")), 0, 1);
    grid->addWidget(tarvo::test::shotCaption(QStringLiteral("pointer over")), 0, 2);
    grid->addWidget(tarvo::test::shotCaption(QStringLiteral("disabled, pointer over")), 0, 3);
    struct Row {
        QString name;
        bool needsBackground;
    };
    const Row rows[] = {{QStringLiteral("plain"), false}, {QStringLiteral("background"), true}};
    // Row 0 holds the state captions and column 0 the names, so buttons start at row 1, and state
    // 0 to 2 lands in columns 1 to 3.
    int rowIndex = 1;
    for (const Row& row : rows) {
        grid->addWidget(tarvo::test::shotCaption(row.name), rowIndex, 0);
        for (int state = 0; state < 3; ++state) {
            auto* button = new PlainButton({.width = std::nullopt,
                                            .height = 32,
                                            .maxWidth = std::nullopt,
                                            .tooltip = std::nullopt,
                                            .needsBackground = row.needsBackground,
                                            .disabled = state == 2},
                                           textLabel(QStringLiteral("  Save  ")));
            grid->addWidget(button, rowIndex, state + 1);
            // States 1 and 2 both get the Enter event. State 2 is also disabled, which shows how a
            // disabled button looks with the pointer over it.
            if (state > 0) {
                pointAt(button);
            }
        }
        ++rowIndex;
    }
    grid->addWidget(tarvo::test::shotCaption(QStringLiteral("square")), rowIndex, 0);
    auto* squares = new QHBoxLayout;
    squares->setSpacing(4);
    for (const char* symbol : {"gearshape", "arrow.clockwise", "chevron.left", "checkmark"}) {
        squares->addWidget(new SquarePlainButton(QString::fromLatin1(symbol), std::nullopt, {}));
    }
    // A second gear, so that the same symbol can be compared at rest and under the pointer.
    auto* hovered = new SquarePlainButton(QStringLiteral("gearshape"), QStringLiteral("Settings"), {});
    squares->addWidget(hovered);
    pointAt(hovered);
    squares->addStretch(1);
    // Spans the three state columns, since the squares are not arranged by state.
    grid->addLayout(squares, rowIndex, 1, 1, 3);
    column->addLayout(grid);

    column->addWidget(tarvo::test::shotCaption(QStringLiteral("stretch rows (the second under the pointer):")));
    // The rows vary the leading symbol, the trailing drawing and the title's alignment. The last
    // one sets both a trailing symbol and a trailing image, to show what the button makes of the
    // two.
    const StretchPlainButton::Options stretchRows[] = {
        {.title = QStringLiteral("Shortcuts"),
         .symbol = std::nullopt,
         .trailingSymbol = QStringLiteral("chevron.right"),
         .trailingImage = std::nullopt,
         .titleAlignment = Qt::AlignLeading},
        {.title = QStringLiteral("Updates"),
         .symbol = std::nullopt,
         .trailingSymbol = std::nullopt,
         .trailingImage = QStringLiteral("OpenExternalIcon"),
         .titleAlignment = Qt::AlignLeading},
        {.title = QStringLiteral("View all captures"),
         .symbol = std::nullopt,
         .trailingSymbol = std::nullopt,
         .trailingImage = QStringLiteral("OpenExternalIcon"),
         .titleAlignment = Qt::AlignTrailing},
        {.title = QStringLiteral("Retry"),
         .symbol = QStringLiteral("arrow.clockwise"),
         .trailingSymbol = QStringLiteral("chevron.down"),
         .trailingImage = QStringLiteral("OpenExternalIcon"),
         .titleAlignment = Qt::AlignLeading},
    };
    int index = 0;
    for (const auto& options : stretchRows) {
        auto* button = new StretchPlainButton(options, {});
        StretchPlainButton::addTo(*column, button);
        // The index is compared before it is incremented, so 1 is the second row, "Updates", as
        // the caption above says. The event goes to the inner button, not to the row around it.
        if (index++ == 1) {
            pointAt(button->button());
        }
    }
    column->addWidget(tarvo::test::shotCaption(QStringLiteral("the column's content edge ↑ (14 points in)")));
    // The width is fixed, so only the height is fitted to the finished column. This has to follow
    // the last widget added.
    sheet.adjustSize();
    sheet.show();
    return onBackdrop(sheet, QColor(214, 216, 220));
}

// Every drawing, four times its size, symbols in black and in the accent blue, for looking at their
// shapes.
QImage artworkSheet() {
    constexpr int kZoom = 4;
    // 16 points enlarged four times plus 16 of spacing: 80 pixels a cell.
    constexpr int kCell = 16 * kZoom + 16;
    const QStringList symbols = {"checkmark",    "chevron.left", "chevron.right",
                                 "chevron.down", "gearshape",    "arrow.clockwise"};
    // Six symbols give 6 * 80 + 16 = 496 pixels across. Two rows of symbols, the 48-pixel image
    // and 32 of spacing give 240 down.
    QImage sheet(symbols.size() * kCell + 16, 2 * kCell + 12 * kZoom + 32, QImage::Format_ARGB32);
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    int x = 8;
    for (const QString& name : symbols) {
        // Asks for the drawing at 64 by 64 instead of enlarging a small picture, so that its
        // outlines can be judged.
        painter.drawPixmap(x + 8, 8, renderArtwork(ArtworkKind::symbol, name, QSize(16, 16) * kZoom, 1, Qt::black));
        painter.drawPixmap(x + 8, kCell + 8,
                           renderArtwork(ArtworkKind::symbol, name, QSize(16, 16) * kZoom, 1, QColor(48, 140, 198)));
        x += kCell;
    }
    painter.drawPixmap(
        16, 2 * kCell + 8,
        renderArtwork(ArtworkKind::image, QStringLiteral("OpenExternalIcon"), QSize(12, 12) * kZoom, 1, Qt::black));
    return sheet;
}

}  // namespace

int main(int argc, char** argv) {
    // Qt chooses its platform plugin when the QApplication is constructed, so the default must be
    // set before that. A value already in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    // Read after the QApplication is constructed, because that removes Qt's own options from argc
    // and argv.
    const auto arguments = tarvo::test::shotArguments(argc, argv);
    if (!arguments) return 2;
    const QString folder = arguments->folder;
    const QColor desktop(96, 104, 120);

    // The &= below does not short-circuit, so a picture that fails to save does not keep the later
    // ones from being tried.
    bool ok = true;
    // Stands in for opening a link: it reports success and opens nothing.
    OnboardingWindows windows([](const QUrl&) { return true; });
    ok &= save(onBackdrop(*windows.showOnboarding(), desktop), folder, QStringLiteral("onboarding"));
    ok &= save(onBackdrop(*windows.showDragHint(), desktop), folder, QStringLiteral("drag-hint"));
    windows.close();
    ok &= save(buttonSheet(), folder, QStringLiteral("buttons"));
    ok &= save(artworkSheet(), folder, QStringLiteral("artwork"));
    return ok ? 0 : 1;
}
