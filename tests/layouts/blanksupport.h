#pragma once
// Helpers for the tests of the blank list: stored rows as typed text, driving the list's dialogs.

#include "../doctypes/editorsupport.h"

#include <QSqlQuery>
#include <QStringList>
#include <QVariantMap>

namespace blanksupport {

const QStringList blankColumns { "NAME", "FORM_ID", "PAPER_FORMAT", "PAPER_ORIENTATION", "PAGES", "FONT",
    "FONT_SIZE", "BACKGROUND_IMG", "SIZE_WIDTH", "SIZE_HEIGHT", "OFFSET_X", "OFFSET_Y", "CONTENT" };

// Every column of a blanks row but ID as "storage class:value"; empty when there is no such row.
inline QVariantMap storedBlank(int id)
{
    QStringList selected;
    for (const QString &column : blankColumns)
        selected << QStringLiteral("typeof(%1), %1").arg(column);
    QSqlQuery query;
    if (!query.exec(QStringLiteral("SELECT %1 FROM blanks WHERE ID = %2").arg(selected.join(", ")).arg(id))
        || !query.next())
        return {};
    QVariantMap row;
    for (int c = 0; c < blankColumns.size(); ++c)
        row[blankColumns[c]]
            = QString(query.value(2 * c).toString() + ':' + query.value(2 * c + 1).toString());
    return row;
}

// A blank as the list stores it when only its name is given, with the changes given.
inline QVariantMap expectedBlank(const QString &name, int formId, const QVariantMap &changes = {})
{
    QVariantMap row { { "NAME", QString("text:" + name) },
        { "FORM_ID", QString("integer:" + QString::number(formId)) }, { "PAPER_FORMAT", "integer:42" },
        { "PAPER_ORIENTATION", "integer:0" }, { "PAGES", "integer:1" }, { "FONT", "text:Times New Roman" },
        { "FONT_SIZE", "integer:11" }, { "BACKGROUND_IMG", "text:" }, { "SIZE_WIDTH", "integer:297" },
        { "SIZE_HEIGHT", "integer:210" }, { "OFFSET_X", "integer:0" }, { "OFFSET_Y", "integer:0" },
        { "CONTENT", "null:" } };
    for (auto it = changes.begin(); it != changes.end(); ++it)
        row[it.key()] = it.value();
    return row;
}

// A row as "COLUMN=class:value" lines, so that a failed comparison shows where the rows differ.
inline QStringList blankLines(const QVariantMap &row)
{
    QStringList lines;
    for (auto it = row.begin(); it != row.end(); ++it)
        lines << it.key() + '=' + it.value().toString();
    return lines;
}

// The debug lines that begin with the text.
inline QStringList linesStarting(const testsupport::LogCapture &log, const QString &start)
{
    QStringList found;
    for (const QString &line : log.lines()) {
        if (line.startsWith(start))
            found << line;
    }
    return found;
}

} // namespace blanksupport
