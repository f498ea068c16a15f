#include "model/blanklayout.h"

#include <QJsonDocument>

QVector<QJsonObject> blankLayoutItems(const QVariant &content)
{
    QVector<QJsonObject> items;
    if (content.isNull())
        return items;
    // A blob arrives as QByteArray, a text as QString; both carry UTF-8 JSON.
    const QByteArray bytes
        = content.type() == QVariant::ByteArray ? content.toByteArray() : content.toString().toUtf8();
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    if (!doc.isObject())
        return items;
    const QJsonValue fields = doc.object().value(QLatin1String(BlankLayoutKey::fields));
    if (!fields.isArray())
        return items;
    const QJsonArray array = fields.toArray();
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
    root.insert(QLatin1String(BlankLayoutKey::fields), items);
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}
