/*
 * Prepares, binds and runs a docs query on the caller's QSqlQuery, with a default statement for an
 * empty text.
 */
#include "model/docsquery.h"

#include <QSqlQuery>

QString DocsQuery::defaultText()
{
    return QStringLiteral("SELECT * FROM docs WHERE docs.TEMPLATE = 0;");
}

bool DocsQuery::exec(QSqlQuery &query) const
{
    if (!query.prepare(effectiveText()))
        return false;
    for (const auto &value : values)
        query.bindValue(value.first, value.second);
    return query.exec();
}
