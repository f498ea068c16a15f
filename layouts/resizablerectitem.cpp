#include "layouts/resizablerectitem.h"

#include "layouts/resizelimits.h"

#include <QCursor>
#include <QGraphicsScene>
#include <QGraphicsSceneMouseEvent>

int ResizableRectItem::horizontalEdge = 0;
int ResizableRectItem::verticalEdge = 0;
qreal ResizableRectItem::horizontalOffset = 0;
qreal ResizableRectItem::verticalOffset = 0;

namespace {

// The grip band is this wide inside each edge.
constexpr qreal gripWidth = 8;

// The event's point in the item's coordinates as they are now. The scene maps a grabber's
// events with the transform of its last repaint, which lags behind a field whose left or top
// edge moved during a burst of moves that arrived together.
QPointF itemPoint(const QGraphicsItem *item, const QGraphicsSceneMouseEvent *event)
{
    return item->mapFromScene(event->scenePos());
}

QRectF innerRect(const QRectF &rect)
{
    // Not normalised: a field narrower than twice the band has an inner rectangle of negative
    // width, so every press in it grabs one edge or the other.
    return rect.adjusted(gripWidth, gripWidth, -gripWidth, -gripWidth);
}

// One axis of a press at p: the edge it grabs (0 none, 1 low, 2 high) and where that edge
// lies from p, so the edge keeps its distance from the pointer while dragged.
void grabEdge(qreal p, qreal low, qreal high, qreal innerLow, qreal innerHigh, int &edge, qreal &offset)
{
    edge = 0;
    offset = 0;
    if (p < innerLow) {
        edge = 1;
        offset = low - p;
    } else if (p > innerHigh) {
        edge = 2;
        offset = high - p;
    }
}

// One axis of a drag: the grabbed edge goes to at.
void dragEdge(qreal &low, qreal &high, int edge, qreal at)
{
    if (edge == 1)
        low = at;
    else if (edge == 2)
        high = at;
}

} // namespace

ResizableRectItem::ResizableRectItem(const QRectF &rect, ResizeLimits *limits, QGraphicsItem *parent)
    : QGraphicsRectItem(rect, parent)
    , limits(limits)
{ }

ResizableRectItem::~ResizableRectItem() = default;

void ResizableRectItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget)
{
    QGraphicsRectItem::paint(painter, option, widget);
}

void ResizableRectItem::mousePressEvent(QGraphicsSceneMouseEvent *event)
{
    const QRectF r = rect();
    const QRectF inner = innerRect(r);
    if (QGraphicsScene *s = scene())
        s->clearSelection();
    setSelected(true);

    const QPointF p = itemPoint(this, event);
    grabEdge(p.x(), r.left(), r.right(), inner.left(), inner.right(), horizontalEdge, horizontalOffset);
    grabEdge(p.y(), r.top(), r.bottom(), inner.top(), inner.bottom(), verticalEdge, verticalOffset);

    if (horizontalEdge == 0 && verticalEdge == 0)
        QGraphicsRectItem::mousePressEvent(event);
}

void ResizableRectItem::mouseMoveEvent(QGraphicsSceneMouseEvent *event)
{
    const QRectF inner = innerRect(rect());
    const QPointF p = itemPoint(this, event);
    const bool left = p.x() < inner.left();
    const bool right = !left && p.x() > inner.right();
    const bool top = p.y() < inner.top();
    const bool bottom = !top && p.y() > inner.bottom();
    if ((left && top) || (right && bottom))
        setCursor(Qt::SizeFDiagCursor);
    else if ((right && top) || (left && bottom))
        setCursor(Qt::SizeBDiagCursor);
    else if (left || right)
        setCursor(Qt::SizeHorCursor);
    else if (top || bottom)
        setCursor(Qt::SizeVerCursor);
    else
        setCursor(Qt::ArrowCursor);

    if (horizontalEdge != 0 || verticalEdge != 0)
        resizeFromEvent(event);
    else
        QGraphicsRectItem::mouseMoveEvent(event);
}

void ResizableRectItem::mouseReleaseEvent(QGraphicsSceneMouseEvent *event)
{
    if (horizontalEdge == 0 && verticalEdge == 0) {
        QGraphicsRectItem::mouseReleaseEvent(event);
        return;
    }
    resizeFromEvent(event);
    setCursor(Qt::ArrowCursor);
}

void ResizableRectItem::resizeFromEvent(QGraphicsSceneMouseEvent *event)
{
    const QRectF old = rect();
    qreal left = old.left(), top = old.top(), right = old.right(), bottom = old.bottom();
    const QPointF p = itemPoint(this, event);
    dragEdge(left, right, horizontalEdge, horizontalOffset + p.x());
    dragEdge(top, bottom, verticalEdge, verticalOffset + p.y());

    QRectF resized(left, top, right - left, bottom - top);
    if (limits)
        limits->apply(resized, horizontalEdge, verticalEdge);
    if (resized == old)
        return;

    prepareGeometryChange();
    // The field keeps its local origin: a moved left or top edge moves the item instead.
    setPos(pos() + mapToParent(resized.topLeft()) - mapToParent(old.topLeft()));
    resized.moveTopLeft(old.topLeft());
    setRect(resized);
}
