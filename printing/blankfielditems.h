#pragma once
// Builders of the print preview's text and table fields: a container laid out top to
// bottom, the content first and, when the layout item asks for it, the Z flourish below.

#include <QJsonObject>
#include <QString>

class QFont;
class QGraphicsLayoutItem;
class QGraphicsProxyWidget;

// text is the item's value with its placeholders already replaced.
QGraphicsProxyWidget *createBlankFieldTextItem(
    const QString &text, const QJsonObject &item, const QFont &font);
// entry is the table field's object of the document's content ("value" rows, "columns").
QGraphicsProxyWidget *createBlankFieldTableItem(
    const QJsonObject &entry, const QJsonObject &item, const QFont &font);
// A new flourish in a proxy of its own, for a container's layout.
QGraphicsLayoutItem *createBlankFieldZItem();
