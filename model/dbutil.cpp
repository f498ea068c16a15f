#include "model/dbutil.h"

#include <QDate>
#include <QDebug>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

QString columnText(const QVariant &value)
{
    if (value.type() == QVariant::ByteArray)
        return QString::fromUtf8(value.toByteArray());
    return value.toString();
}

QJsonObject columnJsonObject(const QVariant &value, bool *ok, QString *error)
{
    QJsonParseError parseError;
    const QByteArray bytes
        = value.type() == QVariant::ByteArray ? value.toByteArray() : value.toString().toUtf8();
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
    const bool isObject = parseError.error == QJsonParseError::NoError && doc.isObject();
    if (ok)
        *ok = isObject;
    if (error)
        *error = parseError.error == QJsonParseError::NoError ? QString() : parseError.errorString();
    return isObject ? doc.object() : QJsonObject();
}

bool selectById(QSqlQuery &query, const QString &table, const QString &columns, const QVariant &id)
{
    // exec() after a failed prepare would replace the driver's reason with a parameter mismatch.
    if (!query.prepare(QStringLiteral("SELECT ") + columns + QStringLiteral(" FROM ") + table
            + QStringLiteral(" WHERE ID = :Id")))
        return false;
    query.bindValue(QStringLiteral(":Id"), id);
    return query.exec();
}

QString storedDateText(const QDate &date)
{
    return date.toString(QStringLiteral("yyyy-MM-dd"));
}

QDate storedDate(const QString &text)
{
    // The form the program stores is read directly: Qt's format parser consults the time zone on
    // every call, which dominates an export of many dates. Anything else takes the parser's way.
    if (text.size() == 10 && text.at(4) == QLatin1Char('-') && text.at(7) == QLatin1Char('-')) {
        int value[3] = { 0, 0, 0 };
        const int starts[3] = { 0, 5, 8 }, lengths[3] = { 4, 2, 2 };
        bool digits = true;
        for (int part = 0; part < 3 && digits; ++part) {
            for (int i = starts[part]; i < starts[part] + lengths[part]; ++i) {
                const ushort c = text.at(i).unicode();
                digits = digits && c >= '0' && c <= '9';
                value[part] = value[part] * 10 + (c - '0');
            }
        }
        if (digits)
            return QDate(value[0], value[1], value[2]);
    }
    return QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
}

void logDriverError(const QString &what, const QSqlQuery &query)
{
    qDebug().noquote() << what;
    qDebug().noquote() << query.lastError().text();
}

void logQueryError(const QString &what, const QSqlQuery &query)
{
    logDriverError(what, query);
    qDebug().noquote() << query.lastQuery();
}

bool isTavrilDatabase(const QString &path)
{
    if (!QFileInfo(path).isFile())
        return false;
    const QString connection = QStringLiteral("tavril_database_check");
    bool holdsDocs = false;
    {
        QSqlDatabase candidate = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        candidate.setDatabaseName(path);
        // Read-only: looking at a file never changes it.
        candidate.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (candidate.open()) {
            QSqlQuery query(candidate);
            // Any other file fails here ("file is not a database"); an empty one has no tables.
            holdsDocs = query.exec(QStringLiteral(
                            "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'docs'"))
                && query.next();
        }
        candidate.close();
    }
    QSqlDatabase::removeDatabase(connection);
    return holdsDocs;
}
