#pragma once
// A field of the layout designer: a rectangle the operator selects, moves and resizes by its edges.

#include <QGraphicsRectItem>

class ResizeLimits;

class ResizableRectItem : public QGraphicsRectItem
{
public:
    ResizableRectItem(const QRectF &rect, ResizeLimits *limits, QGraphicsItem *parent = nullptr);
    ~ResizableRectItem() override;

    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent *event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent *event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent *event) override;

    void resizeFromEvent(QGraphicsSceneMouseEvent *event);

private:
    ResizeLimits *limits;

    // One drag at a time, so one grab for the whole class: 0 none, 1 left/top, 2 right/bottom.
    static int horizontalEdge;
    static int verticalEdge;
    static qreal horizontalOffset;
    static qreal verticalOffset;
};
