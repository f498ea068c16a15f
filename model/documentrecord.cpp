/*
 * Inserts, updates and deletes single rows of docs on the default database connection, and reads
 * them through the caller's query. Insert and update share one binding step for the record's
 * columns, then bind what is their own. In the writers a failed prepare is remembered rather than
 * returned at once, so that it and a failed exec end in the same logging branch.
 */
#include "model/documentrecord.h"

#include "model/dbutil.h"
#include "model/documentcontent.h"

#include <QSqlError>
#include <QSqlQuery>

namespace {

// A null QString would be bound as NULL; the record's columns are texts, empty or not.
QVariant text(const QString &value)
{
    return value.isNull() ? QVariant(QString(QLatin1String(""))) : QVariant(value);
}

// Binds by name, so the order here is free, but the caller's statement must already be prepared
// and contain each of these placeholders.
void bindRecord(QSqlQuery &query, const DocumentRecord &record)
{
    query.bindValue(QStringLiteral(":BLANK_SER"), text(record.blankSer));
    query.bindValue(QStringLiteral(":BLANK_NO"), text(record.blankNo));
    query.bindValue(QStringLiteral(":FNAME"), text(record.fName));
    query.bindValue(QStringLiteral(":LNAME"), text(record.lName));
    query.bindValue(QStringLiteral(":MNAME"), text(record.mName));
    query.bindValue(QStringLiteral(":BIRTH_DATE"), text(record.birthDate));
    query.bindValue(QStringLiteral(":DOC_TYPE"), record.docType);
    query.bindValue(QStringLiteral(":DOC_GROUP"), text(record.docGroup));
    query.bindValue(QStringLiteral(":ISSUE_DATE"), text(record.issueDate));
    query.bindValue(QStringLiteral(":EDIT_DATE"), text(record.editDate));
    query.bindValue(QStringLiteral(":DUPLICATE"), record.duplicate);
    query.bindValue(QStringLiteral(":CONTENT"), documentContentText(record.content));
}

void giveReason(const QSqlQuery &query, QString *reason)
{
    if (reason)
        *reason = query.lastError().text();
}

} // namespace

int insertDocument(
    const DocumentRecord &record, int templateFlag, const QString &templateName, QString *reason)
{
    QSqlQuery query;
    const bool prepared = query.prepare(QStringLiteral(
        "INSERT INTO docs (BLANK_SER, BLANK_NO, FNAME, LNAME, MNAME, BIRTH_DATE, DOC_TYPE, DOC_GROUP, "
        "ISSUE_DATE, EDIT_DATE, DUPLICATE, TEMPLATE, TEMPLATE_NAME, CONTENT) "
        "VALUES (:BLANK_SER, :BLANK_NO, :FNAME, :LNAME, :MNAME, :BIRTH_DATE, :DOC_TYPE, :DOC_GROUP, "
        ":ISSUE_DATE, :EDIT_DATE, :DUPLICATE, :TEMPLATE, :TEMPLATE_NAME, :CONTENT)"));
    bindRecord(query, record);
    query.bindValue(QStringLiteral(":TEMPLATE"), templateFlag);
    query.bindValue(QStringLiteral(":TEMPLATE_NAME"), text(templateName));
    if (!prepared || !query.exec()) {
        logQueryError("error insert into docs ", query);
        giveReason(query, reason);
        return 0;
    }
    // SQLite normally numbers rows from 1, which leaves 0 free to signal failure.
    return query.lastInsertId().toInt();
}

bool updateDocument(int id, const DocumentRecord &record, bool keepContent, QString *reason)
{
    QSqlQuery query;
    const bool prepared = query.prepare(QStringLiteral(
        "UPDATE docs SET BLANK_SER = :BLANK_SER, BLANK_NO = :BLANK_NO, FNAME = :FNAME, LNAME = :LNAME, "
        "MNAME = :MNAME, BIRTH_DATE = :BIRTH_DATE, DOC_TYPE = :DOC_TYPE, DOC_GROUP = :DOC_GROUP, "
        "ISSUE_DATE = :ISSUE_DATE, EDIT_DATE = :EDIT_DATE, DUPLICATE = :DUPLICATE, "
        "CONTENT = COALESCE(:CONTENT, CONTENT) WHERE ID = :Id"));
    bindRecord(query, record);
    // Has to follow bindRecord, whose content it overrides: a NULL :CONTENT makes COALESCE fall
    // through to the column's present value. With {"a":1} stored and keepContent set, the row
    // keeps {"a":1} whatever the record holds.
    if (keepContent)
        query.bindValue(QStringLiteral(":CONTENT"), QVariant(QVariant::String));
    query.bindValue(QStringLiteral(":Id"), id);
    if (!prepared || !query.exec()) {
        logQueryError("error update into docs ", query);
        giveReason(query, reason);
        return false;
    }
    // True means the statement ran, not that a row changed: an ID absent from docs also ends here.
    return true;
}

// On success the query stands before its first row, so the caller has to call next(), which gives
// false when the ID does not exist.
bool selectDocument(QSqlQuery &query, const QString &columns, int id)
{
    if (!selectById(query, QStringLiteral("docs"), columns, id)) {
        logDriverError(QStringLiteral("Unable to execute select query"), query);
        return false;
    }
    return true;
}

bool deleteDocument(int id, QString *reason)
{
    QSqlQuery query;
    const bool prepared = query.prepare(QStringLiteral("DELETE FROM docs WHERE ID = :Id"));
    query.bindValue(QStringLiteral(":Id"), id);
    if (!prepared || !query.exec()) {
        logDriverError(QStringLiteral("error delete from docs"), query);
        giveReason(query, reason);
        return false;
    }
    // Deleting an ID that has no row counts as success too, since the statement runs and affects
    // nothing.
    return true;
}
