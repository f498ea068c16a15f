#pragma once
// A query on table docs returning every column in table order, with its bound values.

#include <QPair>
#include <QString>
#include <QVariant>
#include <QVector>

class QSqlQuery;

struct DocsQuery
{
    QString text; // empty: all issued documents
    QVector<QPair<QString, QVariant>> values;

    static QString defaultText();
    bool isEmpty() const { return text.isEmpty(); }
    QString effectiveText() const { return text.isEmpty() ? defaultText() : text; }
    // Prepares the statement on the query, binds the values and runs it.
    bool exec(QSqlQuery &query) const;
};
