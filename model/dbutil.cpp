#include "model/dbutil.h"

#include <QDate>
#include <QDebug>
#include <QJsonDocument>
#include <QJsonParseError>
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
