#include "layouts/tavrilview.h"

#include "layouts/resizablerectitem.h"

#include <QGraphicsItem>
#include <QGraphicsScene>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>

namespace {

constexpr qreal zoomStep = 1.15;

bool isField(QGraphicsItem *item)
{
    return dynamic_cast<ResizableRectItem *>(item) && !item->childItems().isEmpty();
}

} // namespace

TavrilView::TavrilView(QWidget *parent)
    : QGraphicsView(parent)
{
    setAlignment(Qt::AlignCenter);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setMinimumSize(100, 100);
    setTransformationAnchor(QGraphicsView::AnchorUnderMouse);
    setDragMode(QGraphicsView::ScrollHandDrag);
    setBackgroundBrush(QBrush(QColor(185, 229, 255), Qt::SolidPattern));
    // After the drag mode, which would show the open hand at rest.
    viewport()->setCursor(Qt::ArrowCursor);
}

void TavrilView::mouseReleaseEvent(QMouseEvent *event)
{
    QGraphicsView::mouseReleaseEvent(event);
    emit endDrag();
    viewport()->setCursor(Qt::ArrowCursor);
}

void TavrilView::mouseDoubleClickEvent(QMouseEvent *event)
{
    QGraphicsView::mouseDoubleClickEvent(event);
    if (event->button() != Qt::RightButton)
        return;
    // The double click has pressed the field under the pointer; its release, mapped through the
    // reset view, would land elsewhere on the field and resize it.
    if (QGraphicsScene *s = scene()) {
        if (QGraphicsItem *grabber = s->mouseGrabberItem())
            grabber->ungrabMouse();
    }
    resetTransform();
    horizontalScrollBar()->setValue(0);
    verticalScrollBar()->setValue(0);
}

void TavrilView::mouseMoveEvent(QMouseEvent *event)
{
    QGraphicsView::mouseMoveEvent(event);
}

void TavrilView::wheelEvent(QWheelEvent *event)
{
    // The rotation in the wheel's main direction, as a one-axis wheel reports it.
    const QPoint angle = event->angleDelta();
    const int delta = qAbs(angle.x()) > qAbs(angle.y()) ? angle.x() : angle.y();
    const qreal factor = delta > 0 ? zoomStep : 1 / zoomStep;
    scale(factor, factor);
    event->accept();
}

void TavrilView::keyPressEvent(QKeyEvent *event)
{
    QGraphicsScene *s = scene();
    if (!s)
        return;
    const QList<QGraphicsItem *> items = s->items(Qt::DescendingOrder);
    if (items.isEmpty())
        return;
    const QList<QGraphicsItem *> selected = s->selectedItems();
    QGraphicsItem *current = selected.isEmpty() ? items.first() : selected.first();
    const int index = qMax(0, items.indexOf(current));
    const int key = event->key();

    if (key == Qt::Key_Delete) {
        if (isField(current)) {
            s->removeItem(current);
            delete current;
        }
        return;
    }

    const bool arrow
        = key == Qt::Key_Left || key == Qt::Key_Up || key == Qt::Key_Right || key == Qt::Key_Down;
    if (!arrow)
        return;

    if (event->modifiers() & Qt::ShiftModifier) {
        // Without a selection the current item would be the content of the topmost field;
        // nudging that would only shift a text inside its frame, so nothing moves.
        if (selected.isEmpty())
            return;
        const QPointF step(key == Qt::Key_Left ? -1
                : key == Qt::Key_Right         ? 1
                                               : 0,
            key == Qt::Key_Up         ? -1
                : key == Qt::Key_Down ? 1
                                      : 0);
        current->setPos(current->pos() + step);
        emit endDrag();
        return;
    }

    // Right and Up go down the stack, Left and Down up it; one pass at most, so a scene
    // without a field leaves the selection as it is.
    const int direction = (key == Qt::Key_Right || key == Qt::Key_Up) ? 1 : -1;
    const int count = items.size();
    int found = -1;
    for (int i = 1, at = index; i <= count; ++i) {
        at = (at + direction + count) % count;
        if (isField(items.at(at))) {
            found = at;
            break;
        }
    }
    if (found < 0)
        return;
    current->setSelected(false);
    items.at(found)->setSelected(true);
}
