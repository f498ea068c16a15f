#pragma once
// Readers shared by every window: a JSON column to an object, a failed query to the log.

#include <QJsonObject>
#include <QString>
#include <QVariant>

class QSqlQuery;

// The column's text, or its bytes decoded as UTF-8: writers bind either.
QString columnText(const QVariant &value);

// Parses the column as a JSON document. ok is false when it is not an object;
// the result is then empty. error receives the parser's message, if any.
QJsonObject columnJsonObject(const QVariant &value, bool *ok = nullptr, QString *error = nullptr);

// Writes the fixed text, the driver's error and the statement to the debug log.
void logQueryError(const char *what, const QSqlQuery &query);
