#pragma once
// Read, change and write back one JSON array kept in a JSON column of one table row.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <functional>
#include <optional>

// Where the array lives: table.column of the row with a given ID, under arrayKey of its object.
// The names are the program's own and go into the statement text; values are always bound.
struct JsonArrayColumn
{
    QString table; // "forms"
    QString column; // "FIELDS"
    QString arrayKey; // "fields"
    QString placeholder; // ":Fields", the name the column's value is bound to
};

// One change of the array, with the debug texts its caller writes on failure.
struct JsonArrayChange
{
    // Alters the array in place; false stops without writing (a dialog cancelled, a stale index).
    std::function<bool(QJsonArray &array)> apply;
    QString selectFailed; // followed by the driver's error text
    QString notAnObject; // written alone
    QString updateFailed; // followed by the driver's error text
    QJsonDocument::JsonFormat format = QJsonDocument::Indented;
};

// Reads the column of row id, lets change.apply alter the array and writes the whole object
// back as UTF-8 bytes (a byte value in the database). A row that is missing reads as no object.
// Gives the object as stored, or nothing when nothing was stored.
std::optional<QJsonObject> changeJsonArray(
    const JsonArrayColumn &where, qint64 id, const JsonArrayChange &change);
