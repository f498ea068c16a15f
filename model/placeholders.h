#pragma once
// Turns a text with placeholders ("#LNAME", "#ORG_NAME_1", field tags) into the text of one document.

#include <QJsonObject>
#include <QString>

class QDate;
class QSqlRecord;

QString replaceTags(const QString &text, const QJsonObject &docValues, const QJsonObject &content);
// Reads the document's row and substitutes; on a failed read the text comes back unchanged.
QString replaceDocTags(const QString &text, int docId, QString *error = nullptr);
// The placeholder's value, or the placeholder itself when it names nothing.
QString resolveTag(const QString &tag, const QJsonObject &docValues, const QJsonObject &content);
QString dateToWords(const QDate &date);
QString shortPersonName(const QString &fullName);

// "#" + column name -> the column's value as text, for every column of a docs row but CONTENT.
QJsonObject documentValues(const QSqlRecord &record);
