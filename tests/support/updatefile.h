/*
 * Builds an update from nested byte arrays: header() gives one length-prefixed item, part() gives
 * three, and sqlPart() and functionPart() fill in the JSON that describes a part. writeUpdate()
 * stores the bytes as dbUpdate.bin beside the executable by default, where runUpdate() looks for
 * them, so it has to be called first. The query helpers use Qt's default SQL connection, which
 * must already be open.
 */
#pragma once
// Writes database update files byte by byte, as their format is documented
// (big-endian length prefixes, byte arrays as they are, texts in UTF-16BE), and reads back what
// an update did to the test's docs.db.

#include "model/databaseupdater.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QtEndian>

namespace updatefile {

inline QByteArray lengthPrefix(quint32 length)
{
    char bytes[4];
    qToBigEndian(length, bytes);
    return QByteArray(bytes, 4);
}

inline QByteArray bytesItem(const QByteArray &bytes)
{
    return lengthPrefix(quint32(bytes.size())) + bytes;
}

// The length counts bytes, not characters: "A" becomes 00 00 00 02 00 41. A character outside the
// basic plane is two QChars and so takes four bytes.
inline QByteArray textItem(const QString &text)
{
    QByteArray utf16;
    for (const QChar c : text) {
        utf16.append(char(c.unicode() >> 8));
        utf16.append(char(c.unicode() & 0xFF));
    }
    return lengthPrefix(quint32(utf16.size())) + utf16;
}

inline QByteArray json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

inline QByteArray header(const QString &targetVersion)
{
    return bytesItem(json({ { QStringLiteral("update_version"), targetVersion } }));
}

inline QByteArray part(const QByteArray &partHeader, const QString &payload, const QString &note = QString())
{
    // The order is fixed: JSON header, note, payload. An empty note still takes its four zero
    // length bytes.
    return bytesItem(partHeader) + textItem(note) + textItem(payload);
}

inline QByteArray sqlPart(const QString &version, const QString &statement, bool ignoreErrors = false)
{
    QJsonObject object { { QStringLiteral("version"), version },
        { QStringLiteral("type"), QStringLiteral("sqlQuery") } };
    // The key is left out when false, so such a part shows how the updater treats a missing
    // ignore_errors.
    if (ignoreErrors)
        object.insert(QStringLiteral("ignore_errors"), true);
    return part(json(object), statement, QStringLiteral("примечание"));
}

inline QByteArray functionPart(
    const QString &version, const QString &name, const QString &argument, bool ignoreErrors = false)
{
    QJsonObject object { { QStringLiteral("version"), version },
        { QStringLiteral("type"), QStringLiteral("cppFunction") },
        { QStringLiteral("function_name"), name } };
    if (ignoreErrors)
        object.insert(QStringLiteral("ignore_errors"), true);
    return part(json(object), argument);
}

inline QString updatePath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/dbUpdate.bin");
}

inline void writeUpdate(const QByteArray &bytes, const QString &path = updatePath())
{
    QFile file(path);
    // WriteOnly truncates, so nothing of a longer earlier update remains. A failed check leaves
    // only this helper; the calling test runs on.
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

inline bool runUpdate(DataBaseUpdater &updater)
{
    // The file is handed over unopened.
    QFile file(updatePath());
    return updater.runUpdate(&file);
}

inline QString scalar(const QString &statement)
{
    QSqlQuery query;
    if (!query.exec(statement) || !query.next())
        return QStringLiteral("<none>");
    return query.value(0).toString();
}

inline QString dbVersion()
{
    // Joining all rows exposes a duplicate: two rows holding 5 read "5|5".
    return scalar(QStringLiteral("SELECT group_concat(DB_VERSION, '|') FROM tvsys"));
}

inline void setDbVersion(const QString &version)
{
    QSqlQuery query;
    query.prepare(QStringLiteral("UPDATE tvsys SET DB_VERSION = :v"));
    query.bindValue(QStringLiteral(":v"), version);
    QVERIFY(query.exec());
}

inline QStringList listNames()
{
    QStringList names;
    QSqlQuery query(QStringLiteral("SELECT LIST_NAME FROM lists ORDER BY ID"));
    while (query.next())
        names << query.value(0).toString();
    return names;
}

inline QString listSql(const QString &name)
{
    // The name is inserted unescaped, so it must not contain a single quote.
    return QStringLiteral("INSERT INTO lists (LIST_NAME, LIST_ITEMS) VALUES ('%1', '{}')").arg(name);
}

// A connection that is inside a transaction refuses BEGIN.
inline bool inTransaction()
{
    QSqlQuery probe;
    if (!probe.exec(QStringLiteral("BEGIN")))
        return true;
    // The successful probe opened a transaction itself, which must be closed again.
    probe.exec(QStringLiteral("ROLLBACK"));
    return false;
}

inline void insertForm28(const QVariant &fields)
{
    QSqlQuery query;
    query.prepare(QStringLiteral(
        "INSERT INTO forms (ID, FORM_NAME, FORM_FULLNAME, FIELDS) VALUES (28, 'ФРДО', '', :f)"));
    query.bindValue(QStringLiteral(":f"), fields);
    QVERIFY(query.exec());
}

inline QJsonObject docContent(int id)
{
    QSqlQuery query;
    query.prepare(QStringLiteral("SELECT CONTENT FROM docs WHERE ID = :id"));
    query.bindValue(QStringLiteral(":id"), id);
    if (!query.exec() || !query.next())
        return {};
    // Content that is not a JSON object gives an empty object, just like a missing row.
    return QJsonDocument::fromJson(query.value(0).toByteArray()).object();
}

// Fails as long as the schema has no table called nowhere.
inline const QString failing = QStringLiteral("INSERT INTO nowhere VALUES (1)");

} // namespace updatefile
