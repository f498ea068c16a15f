// The designer's view and fields: resizing by the grip band, moving, the clamp, the keys and the zoom,
// all through real mouse, wheel and key events on the view.

#include "designersupport.h"
#include "layouts/resizelimits.h"

#include <QCursor>
#include <QGraphicsTextItem>
#include <QSignalSpy>
#include <QtMath>

using namespace testsupport;
using namespace designersupport;

// Most tests open a stored layout in Designer, send input at scene points mapped from field
// coordinates, and then compare the field's pos() and rect() with the cells of the property table.
// The endDrag signal of the view is counted as well, since it marks a finished move, resize or
// nudge. Two tests stand apart: viewSettings() uses a bare view and limits() calls ResizeLimits
// directly.
class DesignerViewTest : public QObject
{
    Q_OBJECT

private slots:
    void init() { QVERIFY(createProgramFolder()); }
    void cleanup() { removeProgramFolder(); }

    void viewSettings();
    void limits_data();
    void limits();
    void mouse_data();
    void mouse();
    void deleteKey();
    void nudge();
    void nudgeWithoutSelection();
    void stepping_data();
    void stepping();
    void steppingWithoutFields();
    void wheelZoom();
    void doubleClickReset();
    void resetOverGripBand_data();
    void resetOverGripBand();
};

void DesignerViewTest::viewSettings()
{
    // Built with no designer around it, so these settings have to come from the view itself.
    TavrilView view;
    QCOMPARE(view.alignment(), Qt::AlignCenter);
    QCOMPARE(view.sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    QCOMPARE(view.sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
    QCOMPARE(view.minimumSize(), QSize(100, 100));
    // Zooming keeps the scene point under the pointer in place.
    QCOMPARE(view.transformationAnchor(), QGraphicsView::AnchorUnderMouse);
    QCOMPARE(view.dragMode(), QGraphicsView::ScrollHandDrag);
    QCOMPARE(view.backgroundBrush().color(), QColor(185, 229, 255));
    QCOMPARE(view.backgroundBrush().style(), Qt::SolidPattern);
    // ScrollHandDrag gives the viewport an open hand by default, so the arrow has to be set after
    // the drag mode.
    QCOMPARE(view.viewport()->cursor().shape(), Qt::ArrowCursor);
}

// h and v name the dragged edge: 0 for none, 1 for left or top, 2 for right or bottom. The
// opposite edge must stay fixed. In the first row the left edge was pulled to 120, past the right
// edge at 100, which leaves a width of -20; it is put back to 100 - 30 = 70. In the second row the
// right edge is again 100, so a width of 1000 puts the left at -900.
void DesignerViewTest::limits_data()
{
    QTest::addColumn<QRectF>("rect");
    QTest::addColumn<int>("h");
    QTest::addColumn<int>("v");
    QTest::addColumn<QRectF>("expected");
    QTest::newRow("left past the right edge") << QRectF(120, 0, -20, 50) << 1 << 0 << QRectF(70, 0, 30, 50);
    QTest::newRow("left too far out") << QRectF(-1000, 0, 1100, 50) << 1 << 0 << QRectF(-900, 0, 1000, 50);
    QTest::newRow("right too far out") << QRectF(0, 0, 1300, 50) << 2 << 0 << QRectF(0, 0, 1000, 50);
    QTest::newRow("right too close") << QRectF(10, 0, 5, 50) << 2 << 0 << QRectF(10, 0, 30, 50);
    QTest::newRow("top too close") << QRectF(0, 40, 50, 10) << 0 << 1 << QRectF(0, 20, 50, 30);
    QTest::newRow("bottom too far") << QRectF(0, 0, 50, 1200) << 0 << 2 << QRectF(0, 0, 50, 1000);
    // An axis with no dragged edge is left alone even when its size is far outside the limits, so
    // a field with an odd typed size is not changed by a drag along the other axis.
    QTest::newRow("undragged axes keep any size") << QRectF(0, 0, 5, 5000) << 0 << 0 << QRectF(0, 0, 5, 5000);
    QTest::newRow("both axes") << QRectF(0, 0, 10, 2000) << 2 << 2 << QRectF(0, 0, 30, 1000);
}

void DesignerViewTest::limits()
{
    QFETCH(QRectF, rect);
    QFETCH(int, h);
    QFETCH(int, v);
    QFETCH(QRectF, expected);
    // The minimum is passed in, while the maximum of 1000 comes from the class. apply() changes
    // the rectangle in place.
    ResizeLimits limits(QSizeF(30, 30));
    limits.apply(rect, h, v);
    QCOMPARE(rect, expected);
}

void DesignerViewTest::mouse_data()
{
    QTest::addColumn<QSizeF>("size"); // of the field, placed at (100, 100)
    QTest::addColumn<QPointF>("grab"); // in field coordinates
    QTest::addColumn<QPointF>("delta"); // of the drag
    QTest::addColumn<int>("cursor"); // shown while dragging; -1 not checked
    QTest::addColumn<QPointF>("pos"); // after the release
    QTest::addColumn<QSizeF>("expected");
    // The left edge would go to 190 and leave a width of 10. It stops at 170, because the right
    // edge stays at 200 and the minimum is 30.
    QTest::newRow("left grip band") << QSizeF(100, 50) << QPointF(5, 25) << QPointF(90, 0)
                                    << int(Qt::SizeHorCursor) << QPointF(170, 100) << QSizeF(30, 50);
    // 900 + 300 would be 1200, so the width stops at 1000 and the position does not change.
    QTest::newRow("right edge clamped at 1000")
        << QSizeF(900, 50) << QPointF(895, 25) << QPointF(300, 0) << int(Qt::SizeHorCursor)
        << QPointF(100, 100) << QSizeF(1000, 50);
    QTest::newRow("bottom-right corner") << QSizeF(100, 50) << QPointF(96, 46) << QPointF(40, 30)
                                         << int(Qt::SizeFDiagCursor) << QPointF(100, 100) << QSizeF(140, 80);
    QTest::newRow("top edge") << QSizeF(100, 80) << QPointF(50, 3) << QPointF(0, 20) << int(Qt::SizeVerCursor)
                              << QPointF(100, 120) << QSizeF(100, 60);
    // Both axes change at once: the right edge moves out by 10, and the top edge moves up by 10,
    // which lowers y to 90 and raises the height to 90.
    QTest::newRow("top-right corner") << QSizeF(100, 80) << QPointF(97, 3) << QPointF(10, -10)
                                      << int(Qt::SizeBDiagCursor) << QPointF(100, 90) << QSizeF(110, 90);
    // This row and the next fix the border of the grip band: at 8 units inside the field moves, at
    // 7 it still resizes.
    QTest::newRow("press 8 inside moves") << QSizeF(100, 50) << QPointF(8, 8) << QPointF(37, 21)
                                          << int(Qt::ArrowCursor) << QPointF(137, 121) << QSizeF(100, 50);
    QTest::newRow("press 7 inside resizes") << QSizeF(100, 50) << QPointF(7, 25) << QPointF(-20, 0)
                                            << int(Qt::SizeHorCursor) << QPointF(80, 100) << QSizeF(120, 50);
    // Narrower than twice the band: near the left edge grabs it, anywhere else the right one;
    // either way the first step of the resize brings the field up to the minimum.
    QTest::newRow("narrow, left part")
        << QSizeF(10, 50) << QPointF(3, 25) << QPointF(0, 0) << -1 << QPointF(80, 100) << QSizeF(30, 50);
    // Both narrow rows use a drag of zero length, so the change comes from the minimum alone. With
    // the left edge grabbed, the right one stays at 110 and the field ends at 80; here the left
    // edge stays at 100.
    QTest::newRow("narrow, right part")
        << QSizeF(10, 50) << QPointF(8, 25) << QPointF(0, 0) << -1 << QPointF(100, 100) << QSizeF(30, 50);
}

void DesignerViewTest::mouse()
{
    QFETCH(QSizeF, size);
    QFETCH(QPointF, grab);
    QFETCH(QPointF, delta);
    QFETCH(int, cursor);
    QFETCH(QPointF, pos);
    QFETCH(QSizeF, expected);
    const int id
        = insertLayout({ textItem(QStringLiteral("#LNAME"), 100, 100, size.width(), size.height()) });
    Designer d(id);
    ResizableRectItem *field = d.fields().value(0);
    QVERIFY(field);
    // Attached before the press so that no signal of this drag is missed.
    QSignalSpy endDrag(d.view, &TavrilView::endDrag);

    // Mapped once, before the drag. The field's own coordinates shift as it moves, so mapping
    // again later would give a different scene point.
    const QPointF from = field->mapToScene(grab);
    d.press(from);
    QCOMPARE(d.selected(), field);
    // The steps are measured from the start, not from the previous step, so the ninth lands on the
    // full delta with no summed error.
    const int steps = 9;
    // No event processing between the moves: they arrive as one burst.
    for (int i = 1; i <= steps; ++i)
        d.moveHeld(from + delta * (qreal(i) / steps));
    // The shape is checked while the button is still down. hasCursor() comes first because an item
    // without a cursor also reports an arrow, which would make the arrow row pass for nothing.
    if (cursor >= 0) {
        QVERIFY(field->hasCursor());
        QCOMPARE(int(field->cursor().shape()), cursor);
    }
    d.release(from + delta);

    QCOMPARE(field->pos(), pos);
    QCOMPARE(field->rect(), QRectF(QPointF(0, 0), expected));
    // One signal for the whole drag, however many moves it had.
    QCOMPARE(endDrag.count(), 1);
    // After the release the field may either have no cursor of its own or an arrow; both look the
    // same to the user.
    if (field->hasCursor())
        QCOMPARE(field->cursor().shape(), Qt::ArrowCursor);
    // The property table follows the release.
    QCOMPARE(d.cell(1), QString::number(int(pos.x())));
    QCOMPARE(d.cell(3), QString::number(int(expected.width())));
    QCOMPARE(d.cell(4), QString::number(int(expected.height())));
}

void DesignerViewTest::deleteKey()
{
    const int id = insertLayout({ textItem(QStringLiteral("A"), 100, 100, 200, 50),
        textItem(QStringLiteral("B"), 100, 300, 200, 50) });
    Designer d(id);
    // Counts every item in the scene, children included, so it also notices content left behind by
    // a deleted field.
    const int before = d.scene->items().size();

    // With nothing selected the key must do nothing.
    d.key(Qt::Key_Delete);
    QCOMPARE(d.scene->items().size(), before);
    QCOMPARE(d.fields().size(), 2);

    ResizableRectItem *a = d.fields().at(0);
    d.press(a->mapToScene(50, 25));
    d.release(a->mapToScene(50, 25));
    QCOMPARE(d.properties()->rowCount(), 11);
    d.key(Qt::Key_Delete);
    QCOMPARE(d.fields().size(), 1);
    // Two items fewer: the field and its content. The table has to empty as well, or it would go
    // on showing a field that is gone.
    QCOMPARE(d.scene->items().size(), before - 2);
    QCOMPARE(d.properties()->rowCount(), 0);
    QCOMPARE(
        fieldLayoutItem(d.fields().at(0)).value(QStringLiteral("value")).toString(), QStringLiteral("B"));
}

// Shift with an arrow key moves the selected field by one unit. Each press counts as a finished
// edit: it updates the cells and emits endDrag.
void DesignerViewTest::nudge()
{
    const int id = insertLayout({ textItem(QStringLiteral("A"), 100, 200, 200, 50) });
    Designer d(id);
    ResizableRectItem *field = d.fields().at(0);
    d.press(field->mapToScene(50, 25));
    d.release(field->mapToScene(50, 25));
    // Created after the click, so a signal from selecting the field does not count towards the
    // five below.
    QSignalSpy endDrag(d.view, &TavrilView::endDrag);

    d.key(Qt::Key_Right, Qt::ShiftModifier);
    QCOMPARE(field->pos(), QPointF(101, 200));
    QCOMPARE(d.cell(1), QStringLiteral("101"));
    d.key(Qt::Key_Down, Qt::ShiftModifier);
    d.key(Qt::Key_Down, Qt::ShiftModifier);
    d.key(Qt::Key_Left, Qt::ShiftModifier);
    d.key(Qt::Key_Up, Qt::ShiftModifier);
    // From (101, 200), two down, one left and one up give (100, 201).
    QCOMPARE(field->pos(), QPointF(100, 201));
    QCOMPARE(d.cell(2), QStringLiteral("201"));
    QCOMPARE(endDrag.count(), 5);
    QCOMPARE(d.selected(), field);
}

void DesignerViewTest::nudgeWithoutSelection()
{
    const int id = insertLayout({ textItem(QStringLiteral("A"), 100, 200, 200, 50) });
    Designer d(id);
    ResizableRectItem *field = d.fields().at(0);
    // The content's position is relative to the field, so moving the child by mistake would not
    // show in field->pos(). It is compared separately for that reason.
    QGraphicsItem *content = field->childItems().first();
    const QPointF contentPos = content->pos();
    QSignalSpy endDrag(d.view, &TavrilView::endDrag);

    d.key(Qt::Key_Right, Qt::ShiftModifier);
    d.key(Qt::Key_Down, Qt::ShiftModifier);
    QCOMPARE(field->pos(), QPointF(100, 200));
    QCOMPARE(content->pos(), contentPos);
    QVERIFY(d.scene->selectedItems().isEmpty());
    QCOMPARE(endDrag.count(), 0);
}

// Right and Up step to the field added before the current one, Left and Down to the one added
// after, and both wrap. From C three forward steps visit B, A and C again. With nothing selected,
// forward starts at the last field and backward at the first. A single field is selected again on
// every step.
void DesignerViewTest::stepping_data()
{
    QTest::addColumn<int>("count"); // fields A, B, C... added in this order
    QTest::addColumn<int>("start"); // index of the selected field, -1 none
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<QString>("visited");
    QTest::newRow("forward goes down and wraps")
        << 3 << 2 << QList<int> { Qt::Key_Right, Qt::Key_Right, Qt::Key_Right } << "BAC";
    QTest::newRow("up is forward") << 3 << 2 << QList<int> { Qt::Key_Up } << "B";
    QTest::newRow("backward from the top wraps") << 3 << 2 << QList<int> { Qt::Key_Left } << "A";
    QTest::newRow("backward goes up")
        << 3 << 0 << QList<int> { Qt::Key_Down, Qt::Key_Left, Qt::Key_Left } << "BCA";
    QTest::newRow("nothing selected, forward") << 3 << -1 << QList<int> { Qt::Key_Right } << "C";
    QTest::newRow("nothing selected, backward") << 3 << -1 << QList<int> { Qt::Key_Left } << "A";
    QTest::newRow("one field") << 1 << 0 << QList<int> { Qt::Key_Right, Qt::Key_Left } << "AA";
}

void DesignerViewTest::stepping()
{
    QFETCH(int, count);
    QFETCH(int, start);
    QFETCH(QList<int>, keys);
    QFETCH(QString, visited);
    // The fields are 50 high and 90 apart, so they do not overlap and a click reaches the intended
    // one. The unknown item is added last, which keeps the start index valid and puts it where a
    // forward step with no selection would land if it were not passed over.
    QJsonArray items;
    for (int i = 0; i < count; ++i)
        items.append(textItem(QString(QChar('A' + i)), 100, 60 + 90 * i, 200, 50));
    // An item of an unknown type has no content: stepping passes over it.
    items.append(textItem(QStringLiteral("?"), 400, 60, 100, 50, 7));
    Designer d(insertLayout(items));
    if (start >= 0) {
        ResizableRectItem *field = d.fields().at(start);
        d.press(field->mapToScene(50, 25));
        d.release(field->mapToScene(50, 25));
    }
    QString seen;
    for (int key : keys) {
        d.key(Qt::Key(key));
        // A step must replace the selection and not add to it, and selected() below needs a field
        // to return.
        QCOMPARE(d.scene->selectedItems().size(), 1);
        seen += fieldLayoutItem(d.selected()).value(QStringLiteral("value")).toString();
    }
    QCOMPARE(seen, visited);
}

void DesignerViewTest::steppingWithoutFields()
{
    // The unknown item still counts as a field in fields(), but the keys can neither select it
    // nor, for want of a selection, delete it.
    Designer d(insertLayout({ textItem(QStringLiteral("?"), 100, 100, 100, 50, 7) }));
    for (Qt::Key key : { Qt::Key_Right, Qt::Key_Left, Qt::Key_Up, Qt::Key_Down, Qt::Key_Delete })
        d.key(key);
    QVERIFY(d.scene->selectedItems().isEmpty());
    QCOMPARE(d.fields().size(), 1);
}

// One wheel notch of 120 multiplies the scale by 1.15 and one of -120 divides it by the same
// factor. Three up give 1.520875, and three down return to 1 but for rounding, hence the
// tolerance. The last notch shows that zooming out continues below 1.
void DesignerViewTest::wheelZoom()
{
    Designer d(insertLayout({}));
    for (int i = 0; i < 3; ++i)
        d.wheel(120);
    QVERIFY(qAbs(d.view->transform().m11() - 1.15 * 1.15 * 1.15) < 1e-9);
    QVERIFY(qAbs(d.view->transform().m22() - 1.15 * 1.15 * 1.15) < 1e-9);
    for (int i = 0; i < 3; ++i)
        d.wheel(-120);
    QVERIFY(qAbs(d.view->transform().m11() - 1) < 1e-9);
    QVERIFY(qAbs(d.view->transform().m22() - 1) < 1e-9);
    d.wheel(-120);
    QVERIFY(qAbs(d.view->transform().m11() - 1 / 1.15) < 1e-9);
}

void DesignerViewTest::doubleClickReset()
{
    Designer d(insertLayout({}));
    // Four notches scale the view by about 1.75, enough for both scroll bars to have a range.
    for (int i = 0; i < 4; ++i)
        d.wheel(120);
    d.view->horizontalScrollBar()->setValue(d.view->horizontalScrollBar()->maximum() / 2);
    d.view->verticalScrollBar()->setValue(d.view->verticalScrollBar()->maximum() / 2);
    const int h = d.view->horizontalScrollBar()->value();
    const int v = d.view->verticalScrollBar()->value();
    // A precondition: if the bars stood at 0 already, the checks for 0 after the reset would prove
    // nothing.
    QVERIFY(h > 0 && v > 0);

    const QPoint at = d.view->viewport()->rect().center();
    // The left button must change neither the scale nor the scrolling; the reset belongs to the
    // right one.
    QTest::mouseDClick(d.view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QVERIFY(qAbs(d.view->transform().m11() - qPow(1.15, 4)) < 1e-9);
    QCOMPARE(d.view->horizontalScrollBar()->value(), h);
    QCOMPARE(d.view->verticalScrollBar()->value(), v);

    QTest::mouseDClick(d.view->viewport(), Qt::RightButton, Qt::NoModifier, at);
    // Exact, without a tolerance: the transform has to be reset, since dividing the factors back
    // out could leave a rounding error.
    QVERIFY(d.view->transform().isIdentity());
    QCOMPARE(d.view->horizontalScrollBar()->value(), 0);
    QCOMPARE(d.view->verticalScrollBar()->value(), 0);
}

void DesignerViewTest::resetOverGripBand_data()
{
    // Each point lies 3 units from an edge of the 200 by 30 field: 30 - 27 at the bottom, 200 -
    // 197 at the right, and 3 from both edges in the corner.
    QTest::addColumn<QPointF>("grip"); // in field coordinates, inside the 8-pixel band
    QTest::newRow("bottom edge") << QPointF(100, 27);
    QTest::newRow("right edge") << QPointF(197, 15);
    QTest::newRow("top-left corner") << QPointF(3, 3);
}

// Resetting the view is no edit: whatever the pointer was over, every field stays as it was.
void DesignerViewTest::resetOverGripBand()
{
    QFETCH(QPointF, grip);
    const int id = insertLayout({ textItem(QStringLiteral("#LNAME"), 100, 100, 200, 30) });
    Designer d(id);
    ResizableRectItem *field = d.fields().value(0);
    QVERIFY(field);
    // (50, 15) is 15 units from the top and bottom, outside the band, so this click selects the
    // field without starting a resize.
    d.press(field->mapToScene(50, 15));
    d.release(field->mapToScene(50, 15));
    QCOMPARE(d.cell(4), QStringLiteral("30"));

    // Two notches out bring the scale to about 0.76. The reset therefore puts a different scene
    // point under a pointer that has not moved, which could be mistaken for a drag of the edge it
    // was over.
    d.wheel(-120);
    d.wheel(-120);
    // The view point is worked out after the zoom, because the same scene point lies elsewhere in
    // the viewport at another scale.
    d.doubleClick(d.viewPoint(field->mapToScene(grip)), Qt::RightButton);

    QVERIFY(d.view->transform().isIdentity());
    QCOMPARE(field->pos(), QPointF(100, 100));
    QCOMPARE(field->rect(), QRectF(0, 0, 200, 30));
    // The cells are compared too, so a change that reached the table alone would not go unnoticed.
    QCOMPARE(d.cell(1), QStringLiteral("100"));
    QCOMPARE(d.cell(3), QStringLiteral("200"));
    QCOMPARE(d.cell(4), QStringLiteral("30"));
}

QTEST_MAIN(DesignerViewTest)
#include "tst_designerview.moc"
