#pragma once
// The LayoutItem a designer field keeps in its item data, the look made from it, and the alignment
// chooser that the property table and the table layout dialog share.

#include <QFont>
#include <QJsonObject>
#include <QPixmap>

class QComboBox;
class QGraphicsItem;

// The item data key under which a field keeps its LayoutItem as compact JSON text.
inline constexpr int layoutItemDataKey = 256;

QJsonObject fieldLayoutItem(const QGraphicsItem *field);
void storeFieldLayoutItem(QGraphicsItem *field, const QJsonObject &item);

// The font of a field's text: family "font", point size "font_size", normal weight, upright.
QFont fieldFont(const QJsonObject &item);

// The chooser of a horizontal alignment code (0 left, 1 right, 2 centre), borderless, at the code.
QComboBox *horizontalAlignCombo(int code);

// The QR picture of the raw value squeezed into a square of the given side.
QPixmap fieldQrPicture(const QString &value, int side);
// The side for a field of this size: the smaller extent (at most maximumItemExtent), truncated, less
// a one-pixel border each side.
int fieldQrSide(const QSizeF &fieldSize);
