// The studio frame editor as a widget: its size fields (Return, Up and Down with and without
// Shift, values the validator refuses), the ratio popup, drags with the mouse (never from the
// hosted bar), the arrow keys, the cursors and what it draws.

#include "tests/video/selection/SelectionFakes.h"
#include "video/selection/StudioOverlayView.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using namespace tarvo::video;
using tarvo::test::describe;
using tarvo::test::FixedSizeView;

class RecordingDelegate final : public StudioOverlayViewDelegate {
public:
    void selectionDidChange(StudioOverlay&, const QRectF& rect) override { changes.push_back(rect); }
    std::vector<QRectF> changes;
};

class StudioOverlayViewTest : public testing::Test {
protected:
    StudioOverlayViewTest() {
        view->setDelegate(&delegate);
        view->show();
        view->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(view.get()));
    }

    // A point of the view's y-up coordinates as a widget position.
    static QPoint at(qreal x, qreal y) { return QPoint(int(x), int(900 - y)); }

    void typeInto(QLineEdit* field, const QString& text) {
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, text);
        QTest::keyClick(field, Qt::Key_Return);
    }

    RecordingDelegate delegate;
    // A 1440 × 900 screen with its default frame.
    std::unique_ptr<StudioOverlayView> view = std::make_unique<StudioOverlayView>(
        QRectF(0, 0, 1440, 900), StudioOverlayView::defaultSelectionRect(QRectF(0, 0, 1440, 900)));
};

TEST_F(StudioOverlayViewTest, SizeFieldsCommitOnReturnAndStepWithTheArrowKeys) {
    QLineEdit* width = view->widthField();
    QLineEdit* height = view->heightField();
    EXPECT_EQ(width->text(), "720");
    EXPECT_EQ(height->text(), "450");
    EXPECT_EQ(width->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);

    // Return commits and hands the keyboard back to the frame; the left and top edges stay.
    typeInto(width, QStringLiteral("1000"));
    EXPECT_EQ(view->selectionRect(), QRectF(360, 225, 1000, 450));
    EXPECT_TRUE(view->hasFocus());
    EXPECT_EQ(delegate.changes.back(), view->selectionRect());

    // Up with Shift adds 10 at once, while the field keeps the keyboard.
    height->setFocus();
    QTest::keyClick(height, Qt::Key_Up, Qt::ShiftModifier);
    EXPECT_EQ(height->text(), "460");
    EXPECT_EQ(view->selectionRect(), QRectF(360, 215, 1000, 460));
    EXPECT_TRUE(height->hasFocus());
    QTest::keyClick(height, Qt::Key_Down);
    EXPECT_EQ(view->selectionRect(), QRectF(360, 216, 1000, 459));

    // Down at the minimum stays there.
    typeInto(height, QStringLiteral("80"));
    height->setFocus();
    QTest::keyClick(height, Qt::Key_Down);
    EXPECT_EQ(height->text(), "80");
    EXPECT_EQ(view->selectionRect().height(), 80);

    // Wider than the screen: the screen's width, and the field shows it once editing ended.
    typeInto(width, QStringLiteral("2000"));
    EXPECT_EQ(view->selectionRect().width(), 1440);
    EXPECT_EQ(view->selectionRect().x(), 0);
    EXPECT_EQ(width->text(), "1440");

    // Below the minimum or not a number: refused, and the field shows the frame again.
    const QRectF before = view->selectionRect();
    const std::size_t changes = delegate.changes.size();
    typeInto(width, QStringLiteral("50"));
    view->setFocus();
    EXPECT_EQ(view->selectionRect(), before);
    EXPECT_EQ(delegate.changes.size(), changes);
    EXPECT_EQ(width->text(), "1440");
}

TEST_F(StudioOverlayViewTest, ThePopupLocksARatioAndReshapesTheFrameOnce) {
    QComboBox* popup = view->aspectRatioPopup();
    ASSERT_EQ(popup->count(), 6);
    EXPECT_EQ(popup->currentText(), "Free");

    emit popup->activated(4);
    EXPECT_EQ(view->selectionRect(), QRectF(360, 270, 720, 405));
    EXPECT_EQ(popup->currentText(), "16:9");
    EXPECT_EQ(view->heightField()->text(), "405");
    ASSERT_EQ(delegate.changes.size(), 1u);
    emit popup->activated(4);
    EXPECT_EQ(delegate.changes.size(), 1u) << "the ratio already chosen changes nothing";

    // The height typed with 16:9: 160 × 90 under the same top edge.
    typeInto(view->heightField(), QStringLiteral("90"));
    EXPECT_EQ(view->selectionRect(), QRectF(360, 585, 160, 90));

    view->setSelectionRect(QRectF(360, 225, 720, 450));
    emit popup->activated(5);
    EXPECT_EQ(view->selectionRect(), QRectF(360, 0, 379.6875, 675));
    EXPECT_EQ(view->widthField()->text(), "380");
    EXPECT_EQ(view->heightField()->text(), "675");

    const QRectF locked = view->selectionRect();
    emit popup->activated(0);
    EXPECT_TRUE(view->aspectRatio().isFree());
    EXPECT_EQ(popup->currentText(), "Free");
    EXPECT_EQ(view->selectionRect(), locked) << "free changes only the lock";
    emit popup->activated(6);
    emit popup->activated(-1);
    EXPECT_TRUE(view->aspectRatio().isFree());
}

TEST_F(StudioOverlayViewTest, DragsMoveAndSizeTheFrameButNeverStartOnTheBar) {
    auto* bar = new FixedSizeView(QSize(400, 60));
    bar->resize(400, 60);
    view->attachControllerView(bar);
    // Below the frame, right edges aligned.
    EXPECT_EQ(bar->geometry(), QRect(680, 900 - 153 - 60, 400, 60));

    const QRectF start = view->selectionRect();
    QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(view->dragMode(), StudioDragMode::none);
    QTest::mouseMove(view.get(), at(500, 100));
    QTest::mouseRelease(view.get(), Qt::LeftButton, {}, at(500, 100));
    EXPECT_EQ(view->selectionRect(), start);

    // Outside the frame and its handles nothing starts.
    QTest::mousePress(view.get(), Qt::LeftButton, {}, at(100, 100));
    EXPECT_EQ(view->dragMode(), StudioDragMode::none);
    QTest::mouseRelease(view.get(), Qt::LeftButton, {}, at(100, 100));

    // The right edge's handle, dragged 100 points right: the bar follows the frame.
    QTest::mousePress(view.get(), Qt::LeftButton, {}, at(1080, 450));
    EXPECT_EQ(view->dragMode(), StudioDragMode::resizeRight);
    QMouseEvent move(QEvent::MouseMove, QPointF(at(1180, 450)), view->mapToGlobal(QPointF(at(1180, 450))), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view.get(), &move);
    EXPECT_EQ(view->selectionRect(), QRectF(360, 225, 820, 450));
    EXPECT_EQ(bar->geometry().right() + 1, 1180);
    QTest::mouseRelease(view.get(), Qt::LeftButton, {}, at(1180, 450));
    EXPECT_EQ(view->dragMode(), StudioDragMode::none);

    // A move past the screen's left edge slides along it.
    QTest::mousePress(view.get(), Qt::LeftButton, {}, at(700, 450));
    QMouseEvent away(QEvent::MouseMove, QPointF(at(100, 480)), view->mapToGlobal(QPointF(at(100, 480))), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view.get(), &away);
    QTest::mouseRelease(view.get(), Qt::LeftButton, {}, at(100, 480));
    EXPECT_EQ(view->selectionRect(), QRectF(0, 255, 820, 450));

    EXPECT_EQ(view->detachControllerView(), bar);
    EXPECT_EQ(bar->parentWidget(), nullptr);
    EXPECT_EQ(view->detachControllerView(), nullptr);
    delete bar;
}

TEST_F(StudioOverlayViewTest, ArrowKeysMoveByOneOrTenWithShiftAndStayOnTheScreen) {
    view->nudgeSelection(1, 0);
    EXPECT_EQ(view->selectionRect(), QRectF(361, 225, 720, 450));
    QTest::keyPress(view.get(), Qt::Key_Shift, Qt::ShiftModifier);
    ASSERT_TRUE(QGuiApplication::keyboardModifiers() & Qt::ShiftModifier);
    view->nudgeSelection(0, -1);
    EXPECT_EQ(view->selectionRect(), QRectF(361, 215, 720, 450));
    QTest::keyRelease(view.get(), Qt::Key_Shift, Qt::NoModifier);
    view->setSelectionRect(QRectF(0, 0, 720, 450));
    view->nudgeSelection(-1, -1);
    EXPECT_EQ(view->selectionRect(), QRectF(0, 0, 720, 450));
}

TEST_F(StudioOverlayViewTest, TheCursorFollowsTheRegionUnderThePointer) {
    const struct {
        QPoint point;
        Qt::CursorShape shape;
    } cases[] = {
        {at(360, 675), Qt::CrossCursor},    {at(720, 675), Qt::SizeVerCursor}, {at(1080, 450), Qt::SizeHorCursor},
        {at(720, 450), Qt::OpenHandCursor}, {at(720, 230), Qt::SizeVerCursor}, {at(100, 100), Qt::ArrowCursor},
    };
    for (const auto& c : cases) {
        QTest::mouseMove(view.get(), c.point);
        QMouseEvent hover(QEvent::MouseMove, QPointF(c.point), view->mapToGlobal(QPointF(c.point)), Qt::NoButton,
                          Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(view.get(), &hover);
        EXPECT_EQ(view->cursor().shape(), c.shape) << c.point.x() << ", " << c.point.y();
    }
}

TEST_F(StudioOverlayViewTest, DrawsTheDimTheClearFrameItsOutlineAndHandles) {
    QImage image(view->size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    view->render(&image, {}, {}, QWidget::RenderFlags());
    const QColor dim = image.pixelColor(at(100, 100));
    EXPECT_EQ(dim.rgb(), QColor(Qt::black).rgb());
    EXPECT_NEAR(dim.alpha(), 115, 1) << "black at 45 %";
    EXPECT_EQ(image.pixelColor(at(720, 450)).alpha(), 0) << "the frame shows the screen undimmed";
    // The outline runs along the frame's inside edge; the handles are white squares.
    EXPECT_EQ(image.pixelColor(QPoint(500, 900 - 675)), QColor(Qt::white));
    EXPECT_EQ(image.pixelColor(QPoint(1080 - 3, 900 - 450 - 3)), QColor(Qt::white));
    EXPECT_EQ(image.pixelColor(QPoint(1080 + 3, 900 - 450 + 3)), QColor(Qt::white));

    view->setHidesDecorations(true);
    EXPECT_FALSE(view->widthField()->isVisible());
    image.fill(Qt::transparent);
    view->render(&image, {}, {}, QWidget::RenderFlags());
    EXPECT_EQ(image.pixelColor(QPoint(1080 + 3, 900 - 450 + 3)).alpha(), 115) << "no handle without decorations";
}

}  // namespace
