/*
 * Turns stored layout content into a list of item objects and back, and tells an item's kind and
 * the bounded rectangle in which it is drawn.
 */
#include "model/blanklayout.h"

#include "model/dbutil.h"

#include <QJsonDocument>

BlankItemType blankItemTypeOf(const QJsonObject &item)
{
    return static_cast<BlankItemType>(item.value(BlankLayoutKey::type).toInt());
}

bool isTextItem(BlankItemType type)
{
    return type == BlankItemType::Text || type == BlankItemType::Table;
}

QVector<QJsonObject> blankLayoutItems(const QVariant &content)
{
    QVector<QJsonObject> items;
    const QJsonArray array = columnJsonObject(content).value(BlankLayoutKey::fields).toArray();
    items.reserve(array.size());
    for (const QJsonValue &v : array) {
        if (v.isObject())
            items.append(v.toObject());
    }
    return items;
}

namespace {

qreal bounded(const QJsonObject &item, const char *key, qreal low, qreal high)
{
    // A missing or non-numeric value counts as 0 before it is clamped.
    return qBound(low, item.value(QLatin1String(key)).toDouble(), high);
}

} // namespace

QRectF drawnItemRect(const QJsonObject &item, const QSizeF &page)
{
    namespace K = BlankLayoutKey;
    // A page 600 wide gives a reach of 2 * 1000 = 2000, so x lies between -2000 and 2600; a page
    // wider than maximumItemExtent uses its own width.
    const qreal reachX = 2 * qMax(page.width(), maximumItemExtent);
    const qreal reachY = 2 * qMax(page.height(), maximumItemExtent);
    // Negative stored sizes stay negative, so the rectangle is not necessarily normalised.
    return QRectF(bounded(item, K::posX, -reachX, page.width() + reachX),
        bounded(item, K::posY, -reachY, page.height() + reachY),
        bounded(item, K::sizeW, -maximumItemExtent, maximumItemExtent),
        bounded(item, K::sizeH, -maximumItemExtent, maximumItemExtent));
}

QByteArray blankLayoutBytes(const QJsonArray &items)
{
    QJsonObject root;
    root.insert(BlankLayoutKey::fields, items);
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}
