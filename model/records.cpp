/*
 * Reads the JSON kept in form and list columns, turning a missing key or a wrong type into 0 or an
 * empty list without an error.
 */
#include "model/records.h"

#include "model/dbutil.h"

const char newFormFieldsText[] = "{\n\t\"fields\":\n\t\t[\n\t\t]\n}";
const char newListItemsText[] = "{\n\t\"items\":\n\t\t[\n\t\t]\n}";

int jsonInt(const QJsonValue &value)
{
    // A number with a fraction, such as 2.5, also reads as 0.
    return value.isDouble() ? value.toInt() : 0;
}

int jsonTextInt(const QJsonValue &value)
{
    return value.isString() ? value.toString().toInt() : 0;
}

FieldType fieldTypeOf(const QJsonObject &definitionOrEntry)
{
    // The cast checks no range, so a stored 9 becomes a value that no enumerator names.
    return static_cast<FieldType>(jsonInt(definitionOrEntry.value(QLatin1String(RecordKey::type))));
}

FieldType columnTypeOf(const QJsonObject &column)
{
    return static_cast<FieldType>(jsonTextInt(column.value(RecordKey::typeId)));
}

QJsonArray fieldDefinitions(const QVariant &fieldsColumn)
{
    return columnJsonObject(fieldsColumn).value(RecordKey::fields).toArray();
}

QStringList listItems(const QVariant &listItemsColumn)
{
    QStringList items;
    const QJsonArray array = columnJsonObject(listItemsColumn).value(RecordKey::items).toArray();
    items.reserve(array.size());
    for (const QJsonValue &item : array)
        items << item.toString();
    return items;
}
