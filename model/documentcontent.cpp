#include "model/documentcontent.h"

#include "model/dbutil.h"
#include "model/records.h"

#include <QDate>
#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlQuery>

namespace {

// QJsonObject::insert drops a key given an undefined value; a missing key is kept as null.
QJsonValue copied(const QJsonValue &value)
{
    return value.isUndefined() ? QJsonValue(QJsonValue::Null) : value;
}

QJsonObject contentFromDefinitions(const QJsonArray &definitions)
{
    QJsonObject content;
    for (const QJsonValue &element : definitions) {
        const QJsonObject definition = element.toObject();
        const int type = jsonInt(definition.value(QStringLiteral("type")));
        QJsonObject entry;
        entry.insert(QStringLiteral("type"), type);
        entry.insert(QStringLiteral("name"), copied(definition.value(QStringLiteral("name"))));
        switch (type) {
        case FieldType::List:
            entry.insert(QStringLiteral("list"), copied(definition.value(QStringLiteral("list"))));
            break;
        case FieldType::Date: {
            const QString format = definition.value(QStringLiteral("format")).toString();
            entry.insert(QStringLiteral("format"), format);
            entry.insert(QStringLiteral("value"), QDate::currentDate().toString(format));
            break;
        }
        case FieldType::Table:
            entry.insert(QStringLiteral("columns"), copied(definition.value(QStringLiteral("content"))));
            break;
        default:
            entry.insert(QStringLiteral("value"), QString());
            break;
        }
        content.insert(definition.value(QStringLiteral("tag")).toString(), entry);
    }
    return content;
}

} // namespace

bool buildContentForType(const QVariant &typeId, QJsonObject &content)
{
    QSqlQuery query;
    query.prepare(QStringLiteral("SELECT FIELDS, FORM_NAME FROM forms WHERE ID = :Id"));
    query.bindValue(QStringLiteral(":Id"), typeId);
    // An invalid ID (no type chosen) has nothing to select by.
    if (!typeId.isValid() || !query.exec()) {
        qDebug().noquote() << "Unable to select from forms query";
        qDebug().noquote() << query.lastQuery();
        return false;
    }
    bool isObject = false;
    const QJsonObject fields = query.next() ? columnJsonObject(query.value(0), &isObject) : QJsonObject();
    if (!isObject) {
        qDebug().noquote() << "Not an object!";
        return false;
    }
    content = contentFromDefinitions(fields.value(QStringLiteral("fields")).toArray());
    return true;
}

QString documentContentText(const QJsonObject &content)
{
    return QString::fromUtf8(QJsonDocument(content).toJson(QJsonDocument::Indented));
}
