#pragma once
// Readers shared by every window: a JSON column to an object, a row by its ID, a stored date,
// a failed query to the log, a file checked for a register.

#include <QJsonObject>
#include <QString>
#include <QVariant>

class QDate;
class QSqlQuery;

// The column's text, or its bytes decoded as UTF-8: writers bind either.
QString columnText(const QVariant &value);

// Parses the column as a JSON document. ok is false when it is not an object;
// the result is then empty. error receives the parser's message, if any.
QJsonObject columnJsonObject(const QVariant &value, bool *ok = nullptr, QString *error = nullptr);

// Runs "SELECT <columns> FROM <table> WHERE ID = :Id" on the query with the ID bound. On false,
// lastError() gives the driver's reason, also when the statement could not be prepared.
bool selectById(QSqlQuery &query, const QString &table, const QString &columns, const QVariant &id);

// Dates as docs stores them, "yyyy-MM-dd"; a text that does not parse gives an invalid date.
QString storedDateText(const QDate &date);
QDate storedDate(const QString &text);

// True when the file is an SQLite database holding the table docs. The file is only read.
bool isTavrilDatabase(const QString &path);

// Writes the fixed text and the driver's error to the debug log.
void logDriverError(const QString &what, const QSqlQuery &query);
// The same, followed by the statement.
void logQueryError(const QString &what, const QSqlQuery &query);
