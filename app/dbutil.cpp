/*
 * Turns SQL column values into text or JSON objects and logs failed queries, keeping no state.
 * Text and bytes both end up as UTF-8 before the parse.
 */
#include "dbutil.h"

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
    // A valid document that is not an object, such as an array, gives ok false with an empty
    // error, so callers must test ok.
    if (error)
        *error = parseError.error == QJsonParseError::NoError ? QString() : parseError.errorString();
    return isObject ? doc.object() : QJsonObject();
}

void logQueryError(const char *what, const QSqlQuery &query)
{
    qDebug().noquote() << what;
    qDebug().noquote() << query.lastError().text();
    qDebug().noquote() << query.lastQuery();
}
