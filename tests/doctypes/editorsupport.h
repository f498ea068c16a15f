#pragma once
// Small helpers for the tests of the document type and list editors.

#include "childwidget.h"
#include "testsupport.h"

#include <QDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <functional>

namespace editorsupport {

// Runs fn from the event loop once the current handler has returned, so that a modal
// it opens is answered by the ModalDriver (whose poll does not re-enter itself).
inline void later(std::function<void()> fn)
{
    QTimer::singleShot(0, std::move(fn));
}

inline void acceptLater(QDialog *dialog)
{
    QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
}

inline void rejectLater(QDialog *dialog)
{
    QMetaObject::invokeMethod(dialog, "reject", Qt::QueuedConnection);
}

// The debug lines of the program, without the offscreen platform's notes on showing windows.
inline QStringList ownLines(const testsupport::LogCapture &log)
{
    QStringList lines = log.lines();
    lines.removeAll(QStringLiteral("This plugin does not support propagateSizeHints()"));
    return lines;
}

inline QJsonObject json(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// One JSON column of one row: its storage class and its text.
struct Stored
{
    QString type;
    QByteArray bytes;
    QJsonObject object() const { return QJsonDocument::fromJson(bytes).object(); }
};

inline Stored stored(const QString &table, const QString &column, int id)
{
    QSqlQuery query;
    query.exec(QStringLiteral("SELECT typeof(%1), %1 FROM %2 WHERE ID = %3").arg(column, table).arg(id));
    if (!query.next())
        return {};
    const QVariant value = query.value(1);
    return { query.value(0).toString(),
        value.type() == QVariant::ByteArray ? value.toByteArray() : value.toString().toUtf8() };
}

// Every row of a table as typed text (or of "<table>_gone" when a test renamed it away), to see that
// nothing changed.
inline QStringList dump(const QString &table)
{
    QStringList rows;
    QSqlQuery query;
    if (!query.exec(QStringLiteral("SELECT * FROM ") + table)
        && !query.exec(QStringLiteral("SELECT * FROM ") + table + QStringLiteral("_gone")))
        return { QStringLiteral("unreadable") };
    while (query.next()) {
        QStringList cells;
        for (int c = 0; c < query.record().count(); ++c)
            cells << QString::fromLatin1(query.value(c).typeName()) + QLatin1Char(':')
                    + query.value(c).toString();
        rows << cells.join(QLatin1Char('|'));
    }
    return rows;
}

} // namespace editorsupport
