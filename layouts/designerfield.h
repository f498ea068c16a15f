#pragma once
// The LayoutItem a designer field keeps in its item data, and the look made from it.

#include <QFont>
#include <QJsonObject>
#include <QPixmap>

class QGraphicsItem;

// The item data key under which a field keeps its LayoutItem as compact JSON text.
inline constexpr int layoutItemDataKey = 256;

QJsonObject fieldLayoutItem(const QGraphicsItem *field);
void storeFieldLayoutItem(QGraphicsItem *field, const QJsonObject &item);

// The font of a field's text: family "font", point size "font_size", normal weight, upright.
QFont fieldFont(const QJsonObject &item);

// The QR picture of the raw value squeezed into a square of the given side.
QPixmap fieldQrPicture(const QString &value, int side);
// The side for a field of this size: the smaller extent, truncated, less a one-pixel border each side.
int fieldQrSide(const QSizeF &fieldSize);
