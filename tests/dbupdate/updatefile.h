/*
 * Composes an update file in memory by joining byte strings. header() must come first and carries
 * the target version; the results of sqlPart() and functionPart() follow in the order they are to
 * run.
 */
#pragma once
// Writes database update files byte by byte, as their format is documented
// (big-endian length prefixes, byte arrays as they are, texts in UTF-16BE).

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QtEndian>

namespace updatefile {

// A length of 5 becomes the bytes 00 00 00 05, whatever the machine's byte order.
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

// The prefix counts bytes, not characters: "AБ" gives 00 00 00 04, then 00 41 04 11.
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

// The order is fixed: header, note, payload. An empty note still takes its four-byte zero length.
inline QByteArray part(const QByteArray &partHeader, const QString &payload, const QString &note = QString())
{
    return bytesItem(partHeader) + textItem(note) + textItem(payload);
}

inline QByteArray sqlPart(const QString &version, const QString &statement, bool ignoreErrors = false)
{
    QJsonObject object { { QStringLiteral("version"), version },
        { QStringLiteral("type"), QStringLiteral("sqlQuery") } };
    // The key is written only when set, so the default also exercises a header without it.
    if (ignoreErrors)
        object.insert(QStringLiteral("ignore_errors"), true);
    return part(json(object), statement, QStringLiteral("примечание"));
}

// The payload is the function's argument; its name travels in the part's header.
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

} // namespace updatefile
