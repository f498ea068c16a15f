/*
 * Runs a read-modify-write cycle on one JSON column: select the row, parse its object, hand a copy
 * of the array to the callback, then write the whole object back. A step that fails before the
 * update ends the cycle with the row unchanged.
 */
#include "model/jsonarraycolumn.h"

#include "model/dbutil.h"

#include <QDebug>
#include <QSqlQuery>

std::optional<QJsonObject> changeJsonArray(
    const JsonArrayColumn &where, qint64 id, const JsonArrayChange &change)
{
    QSqlQuery select;
    if (!selectById(select, where.table, where.column, id)) {
        logDriverError(change.selectFailed, select);
        return std::nullopt;
    }
    const QVariant value = select.next() ? select.value(0) : QVariant(QString());
    // Resets the SELECT before apply runs, which may keep a dialog open: a statement still active
    // in SQLite would hold its read lock all that time.
    select.finish();

    bool isObject = false;
    QJsonObject object = columnJsonObject(value, &isObject);
    if (!isObject) {
        qDebug().noquote() << change.notAnObject;
        return std::nullopt;
    }

    // A missing key gives an empty array, which the insert below then adds; the object's other
    // keys go back with their values unchanged.
    QJsonArray array = object.value(where.arrayKey).toArray();
    if (!change.apply || !change.apply(array))
        return std::nullopt;
    object.insert(where.arrayKey, array);

    QSqlQuery update;
    const bool prepared = update.prepare(QStringLiteral("UPDATE ") + where.table + QStringLiteral(" SET ")
        + where.column + QStringLiteral(" = ") + where.placeholder + QStringLiteral(" WHERE ID = :Id"));
    update.bindValue(where.placeholder, QJsonDocument(object).toJson(change.format));
    update.bindValue(QStringLiteral(":Id"), QString::number(id));
    if (!prepared || !update.exec()) {
        logDriverError(change.updateFailed, update);
        return std::nullopt;
    }
    // The row may have gone while a dialog of the change was open: then nothing was stored.
    if (update.numRowsAffected() < 1) {
        qDebug().noquote() << change.updateFailed;
        qDebug().noquote() << QStringLiteral("no row with ID ") + QString::number(id);
        return std::nullopt;
    }
    return object;
}
