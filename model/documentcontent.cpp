/*
 * Turns a form's field definitions into the starting content of a document. The form's row is read
 * from forms, its JSON parsed, and the definitions become entries keyed by their tags. The
 * caller's object is replaced only after parsing has succeeded, so a failed call leaves it as it
 * was.
 */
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

// Definitions sharing a tag collapse into one entry, the last one winning, because insert replaces
// an existing key.
QJsonObject contentFromDefinitions(const QJsonArray &definitions)
{
    QJsonObject content;
    for (const QJsonValue &element : definitions) {
        const QJsonObject definition = element.toObject();
        const FieldType type = fieldTypeOf(definition);
        QJsonObject entry;
        entry.insert(RecordKey::type, fieldTypeCode(type));
        entry.insert(RecordKey::name, copied(definition.value(RecordKey::name)));
        switch (type) {
        case FieldType::List:
            entry.insert(RecordKey::list, copied(definition.value(RecordKey::list)));
            break;
        case FieldType::Date: {
            const QString format = definition.value(RecordKey::format).toString();
            entry.insert(RecordKey::format, format);
            // A new document starts with the current date written in the field's own format: with
            // dd.MM.yyyy, 5 March 2024 becomes 05.03.2024.
            entry.insert(RecordKey::value, QDate::currentDate().toString(format));
            break;
        }
        case FieldType::Table:
            // The column definitions sit under the content key in the form but under the columns
            // key in the document.
            entry.insert(RecordKey::columns, copied(definition.value(RecordKey::content)));
            break;
        default:
            entry.insert(RecordKey::value, QString());
            break;
        }
        content.insert(definition.value(RecordKey::tag).toString(), entry);
    }
    return content;
}

} // namespace

bool buildContentForType(const QVariant &typeId, QJsonObject &content)
{
    QSqlQuery query;
    const bool selected
        = selectById(query, QStringLiteral("forms"), QStringLiteral("FIELDS, FORM_NAME"), typeId);
    // An invalid ID (no type chosen) selects nothing.
    if (!typeId.isValid() || !selected) {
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
    // An object without the fields key gives an empty array here, so content ends up empty and the
    // call still succeeds.
    content = contentFromDefinitions(fields.value(RecordKey::fields).toArray());
    return true;
}

QString documentContentText(const QJsonObject &content)
{
    return QString::fromUtf8(QJsonDocument(content).toJson(QJsonDocument::Indented));
}
