#include "layouts/resizelimits.h"

#include "model/blanklayout.h"

#include <QtGlobal>

ResizeLimits::ResizeLimits(const QSizeF &minimumSize)
    : minimumSize(minimumSize)
{ }

namespace {

// One axis: low and high are the two edges, edge says which of them is dragged.
void clampAxis(qreal &low, qreal &high, int edge, qreal minimum)
{
    if (edge == 1) {
        low = qMin(low, high - minimum);
        low = qMax(low, high - maximumItemExtent);
    } else if (edge == 2) {
        high = qMin(high, low + maximumItemExtent);
        high = qMax(high, low + minimum);
    }
}

} // namespace

void ResizeLimits::apply(QRectF &rect, int horizontalEdge, int verticalEdge) const
{
    qreal left = rect.left(), right = rect.right(), top = rect.top(), bottom = rect.bottom();
    clampAxis(left, right, horizontalEdge, minimumSize.width());
    clampAxis(top, bottom, verticalEdge, minimumSize.height());
    rect = QRectF(left, top, right - left, bottom - top);
}
