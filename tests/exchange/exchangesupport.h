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

// What Excel saves for a workbook with a password: an OLE compound file whose two streams,
// EncryptionInfo and EncryptedPackage, hold the key data and the encrypted package (here filler
// bytes, 4096 each so that they sit in sectors of their own rather than in the mini stream).
// libmagic reads it as "CDFV2 Encrypted".
inline QByteArray encryptedWorkbookBytes()
{
    const quint32 free = 0xFFFFFFFF, end = 0xFFFFFFFE, fatSector = 0xFFFFFFFD;
    auto put32 = [](QByteArray &b, int at, quint32 v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = char((v >> (8 * i)) & 0xFF);
    };
    auto put16 = [](QByteArray &b, int at, quint16 v) {
        b[at] = char(v & 0xFF);
        b[at + 1] = char(v >> 8);
    };
    // The header, then sector 0 the allocation table, 1 the directory, 2-9 and 10-17 the streams.
    QByteArray file(512 * 19, '\0');
    file.replace(0, 8, QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8));
    put16(file, 24, 0x3E);
    put16(file, 26, 3);
    put16(file, 28, 0xFFFE);
    put16(file, 30, 9);
    put16(file, 32, 6);
    put32(file, 44, 1); // allocation table sectors
    put32(file, 48, 1); // first directory sector
    put32(file, 56, 4096); // mini stream cut-off
    put32(file, 60, end);
    put32(file, 68, end);
    put32(file, 76, 0);
    for (int i = 1; i < 109; ++i)
        put32(file, 76 + 4 * i, free);
    const int fat = 512;
    for (int i = 0; i < 128; ++i)
        put32(file, fat + 4 * i, free);
    put32(file, fat, fatSector);
    put32(file, fat + 4, end);
    for (int s = 2; s <= 17; ++s)
        put32(file, fat + 4 * s, s == 9 || s == 17 ? end : quint32(s + 1));
    auto entry = [&](int index, const QString &name, int type, quint32 right, quint32 child, quint32 start,
                     quint32 size) {
        const int at = 1024 + 128 * index;
        for (int i = 0; i < name.size(); ++i)
            put16(file, at + 2 * i, name.at(i).unicode());
        put16(file, at + 64, quint16(2 * (name.size() + 1)));
        file[at + 66] = char(type);
        file[at + 67] = 1;
        put32(file, at + 68, free);
        put32(file, at + 72, right);
        put32(file, at + 76, child);
        put32(file, at + 116, start);
        put32(file, at + 120, size);
    };
    entry(0, QStringLiteral("Root Entry"), 5, free, 1, end, 0);
    entry(1, QStringLiteral("EncryptionInfo"), 2, 2, free, 2, 4096);
    entry(2, QStringLiteral("EncryptedPackage"), 2, free, free, 10, 4096);
    // The directory sector's fourth entry is unused.
    for (int at = 1024 + 3 * 128 + 68; at <= 1024 + 3 * 128 + 76; at += 4)
        put32(file, at, free);
    file.replace(512 * 3, 8192, QByteArray(8192, '\x5A'));
    return file;
}

} // namespace exchangesupport
