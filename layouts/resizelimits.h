#pragma once
// The size bounds that every field of one designer scene obeys while it is resized with the mouse.

#include <QRectF>
#include <QSizeF>

class ResizeLimits
{
public:
    explicit ResizeLimits(const QSizeF &minimumSize);

    // Clamps rect along each axis whose edge is not 0 (1 left/top, 2 right/bottom): the dragged
    // edge moves, the opposite one stays.
    void apply(QRectF &rect, int horizontalEdge, int verticalEdge) const;

    QSizeF minimumSize;
};
