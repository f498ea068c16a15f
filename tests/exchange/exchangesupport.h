#pragma once
// Helpers for the tests of the export templates, the export and the import.

#include "childwidget.h"
#include "testsupport.h"

#include <QAction>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QVariantMap>
#include <functional>

namespace exchangesupport {

// The debug lines must be these; "<error>" stands for the driver's text, which must not be empty.
inline bool sameLog(const QStringList &lines, const QStringList &expected)
{
    if (lines.size() != expected.size()) {
        qWarning() << "logged" << lines << "expected" << expected;
        return false;
    }
    for (int i = 0; i < expected.size(); ++i) {
        const bool same = expected.at(i) == QLatin1String("<error>") ? !lines.at(i).trimmed().isEmpty()
                                                                     : lines.at(i) == expected.at(i);
        if (!same) {
            qWarning() << "logged" << lines << "expected" << expected;
            return false;
        }
    }
    return true;
}

// The register's top tool bar action with this text.
inline QAction *topAction(const QWidget *window, const QString &text)
{
    for (QAction *a : testsupport::child<QToolBar>(window, "toolBarTop")->actions()) {
        if (a->text() == text)
            return a;
    }
    qFatal("no action");
    return nullptr;
}

// Answers an open-file dialog with an existing file, or cancels it on an empty path; what it
// offered (caption, folder, filters) goes into seen.
inline std::function<void(QFileDialog *)> chooseFile(QStringList *seen, const QString &path)
{
    return [seen, path](QFileDialog *dialog) {
        *seen << dialog->windowTitle() << dialog->directory().absolutePath() << dialog->nameFilters();
        QDialog *base = dialog;
        if (path.isEmpty()) {
            base->reject();
        } else {
            testsupport::chooseFileIn(dialog, path);
            QMetaObject::invokeMethod(base, &QDialog::accept, Qt::QueuedConnection);
        }
    };
}

// A FIELDS text holding the given {col, tag} pairs.
inline QString itemsText(const QList<QPair<QString, QString>> &items)
{
    QJsonArray array;
    for (const auto &item : items)
        array.append(
            QJsonObject { { QStringLiteral("col"), item.first }, { QStringLiteral("tag"), item.second } });
    return QString::fromUtf8(QJsonDocument(QJsonObject { { QStringLiteral("items"), array } }).toJson());
}

// Inserts an export template; columns not given get the values of a new template.
inline int insertTemplate(const QVariantMap &columns)
{
    QVariantMap row { { QStringLiteral("NAME"), QStringLiteral("Шаблон") },
        { QStringLiteral("FIELDS"), QStringLiteral("{\"items\":[]}") }, { QStringLiteral("TYPE"), 0 },
        { QStringLiteral("TEMPLATE"), QStringLiteral("") }, { QStringLiteral("FROM_ROW"), 2 },
        { QStringLiteral("TO_ROW"), 99 }, { QStringLiteral("DATE_FORMAT"), QStringLiteral("dd.MM.yyyy") } };
    for (auto it = columns.begin(); it != columns.end(); ++it)
        row[it.key()] = it.value();
    QStringList names, holders;
    for (auto it = row.begin(); it != row.end(); ++it) {
        names << it.key();
        holders << QLatin1Char(':') + it.key();
    }
    QSqlQuery query;
    query.prepare(
        QStringLiteral("INSERT INTO export (%1) VALUES (%2)").arg(names.join(','), holders.join(',')));
    for (auto it = row.begin(); it != row.end(); ++it)
        query.bindValue(QLatin1Char(':') + it.key(), it.value());
    if (!query.exec()) {
        qWarning() << "template insert failed" << query.lastError().text();
        return -1;
    }
    return query.lastInsertId().toInt();
}

// One row of a table, every column as "typeof:value" (JSON bytes as text).
inline QVariantMap storedRow(const QString &table, int id)
{
    QSqlQuery query;
    query.exec(QStringLiteral("SELECT * FROM %1 WHERE ID = %2").arg(table).arg(id));
    QVariantMap row;
    if (!query.next())
        return row;
    const QSqlRecord record = query.record();
    for (int c = 0; c < record.count(); ++c) {
        QSqlQuery type;
        type.exec(QStringLiteral("SELECT typeof(%1) FROM %2 WHERE ID = %3")
                      .arg(record.fieldName(c), table)
                      .arg(id));
        type.next();
        const QVariant value = query.value(c);
        row.insert(record.fieldName(c),
            QString(type.value(0).toString() + QLatin1Char(':')
                + (value.type() == QVariant::ByteArray ? QString::fromUtf8(value.toByteArray())
                                                       : value.toString())));
    }
    return row;
}

} // namespace exchangesupport
