/*
 * Paints a Z over the widget's whole area, the diagonal running from upper right to lower left, on
 * a translucent background that lets the blank show through.
 */
#include "printing/graphicszitem.h"

#include <QPainter>

GraphicsZItem::GraphicsZItem(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
}

void GraphicsZItem::paintEvent(QPaintEvent *)
{
    const int w = width();
    const int h = height();
    // Too low for three distinct strokes.
    if (h < 4)
        return;
    QPainter painter(this);
    painter.setPen(QPen(Qt::black, 1));
    painter.drawLine(0, 1, w, 1);
    painter.drawLine(w, 1, 0, h - 1);
    painter.drawLine(0, h - 1, w, h - 1);
}
