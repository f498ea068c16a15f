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

QByteArray blankLayoutBytes(const QJsonArray &items)
{
    QJsonObject root;
    root.insert(BlankLayoutKey::fields, items);
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}
