#pragma once
// Document types (table forms) and value lists (table lists): field kinds and readers.

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>
#include <QVariant>

enum FieldType {
    String = 0,
    List = 1,
    Counter = 2,
    Date = 3,
    Table = 4,
    Text = 5,
};

// The FIELDS of a new form and the LIST_ITEMS of a new list, stored as text.
extern const char newFormFieldsText[];
extern const char newListItemsText[];

// A missing or non-numeric value reads as 0 ("type", "list").
int jsonInt(const QJsonValue &value);
// A column's "typeID" or "listID" holds decimal text; anything but text reads as 0.
int jsonTextInt(const QJsonValue &value);

// The "fields" array of a FIELDS column; empty when the column is no JSON object.
QJsonArray fieldDefinitions(const QVariant &fieldsColumn);
// The "items" of a LIST_ITEMS column, every element read as text.
QStringList listItems(const QVariant &listItemsColumn);
