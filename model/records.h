#pragma once
// Document types (table forms) and value lists (table lists): field kinds and readers.

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>
#include <QVariant>

// The keys of the JSON columns, named once:
// - FIELDS of forms: {"fields": [definition...]}; a definition has "tag", "type", "name" and, by type,
//   "list" (a lists ID), "format" (a date format) or "content" (a table's column definitions);
// - a column definition: "name", "typeID" and "listID", both decimal text;
// - LIST_ITEMS of lists: {"items": [text...]};
// - CONTENT of docs: {tag: entry}; an entry has "type", "name", "value" and, by type, "list",
//   "format" or "columns" (the column definitions copied from the field's "content").
namespace RecordKey {
inline constexpr char fields[] = "fields";
inline constexpr char items[] = "items";
inline constexpr char tag[] = "tag";
inline constexpr char type[] = "type";
inline constexpr char name[] = "name";
inline constexpr char value[] = "value";
inline constexpr char list[] = "list";
inline constexpr char format[] = "format";
inline constexpr char content[] = "content";
inline constexpr char columns[] = "columns";
inline constexpr char typeId[] = "typeID";
inline constexpr char listId[] = "listID";
}

// The kinds of field; the number is what "type" (and a column's "typeID") stores. A stored number
// outside the list is no kind of its own: every reader treats it as it treats String.
enum class FieldType {
    String = 0,
    List = 1,
    Counter = 2,
    Date = 3,
    Table = 4,
    Text = 5,
};

constexpr int fieldTypeCode(FieldType type)
{
    return static_cast<int>(type);
}

// The FIELDS of a new form and the LIST_ITEMS of a new list, stored as text.
extern const char newFormFieldsText[];
extern const char newListItemsText[];

// A missing or non-numeric value reads as 0 ("type", "list").
int jsonInt(const QJsonValue &value);
// A column's "typeID" or "listID" holds decimal text; anything but text reads as 0.
int jsonTextInt(const QJsonValue &value);

// The "type" of a field definition or a content entry, read as jsonInt does.
FieldType fieldTypeOf(const QJsonObject &definitionOrEntry);
// The "typeID" of a table's column definition, read as jsonTextInt does.
FieldType columnTypeOf(const QJsonObject &column);

// The "fields" array of a FIELDS column; empty when the column is no JSON object.
QJsonArray fieldDefinitions(const QVariant &fieldsColumn);
// The "items" of a LIST_ITEMS column, every element read as text.
QStringList listItems(const QVariant &listItemsColumn);
