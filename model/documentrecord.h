#pragma once
// The values of one document record as the document dialogs hold them, and their rows in docs.

#include <QJsonObject>
#include <QString>

class QSqlQuery;

struct DocumentRecord
{
    QString fName, lName, mName;
    int docType = 0;
    QString docGroup;
    QString issueDate, editDate, birthDate; // as docs stores them, "yyyy-MM-dd"
    QString blankSer, blankNo;
    int duplicate = 0;
    QJsonObject content;
};

// The getters both document dialogs offer over the values they hold; a dialog's onDone fills
// them, so a cancelled dialog gives back what its setters were given.
class DocumentValues
{
public:
    QString fName() const { return values.fName; }
    QString lName() const { return values.lName; }
    QString mName() const { return values.mName; }
    int docType() const { return values.docType; }
    QString docGroup() const { return values.docGroup; }
    QString issueDate() const { return values.issueDate; }
    QString editDate() const { return values.editDate; }
    QString birthDate() const { return values.birthDate; }
    QString blankSer() const { return values.blankSer; }
    QString blankNo() const { return values.blankNo; }
    int duplicate() const { return values.duplicate; }
    QJsonObject docContent() const { return values.content; }
    const DocumentRecord &record() const { return values; }

protected:
    DocumentRecord values;
};

// The writers below give the driver's reason for a failure in reason, when one is asked for.

// Inserts the record as a new row of docs with TEMPLATE and TEMPLATE_NAME as given. Returns the
// new ID, or 0 after writing the failure to the debug log.
int insertDocument(
    const DocumentRecord &record, int templateFlag, const QString &templateName, QString *reason = nullptr);

// Writes the record over the row with the ID; TEMPLATE and TEMPLATE_NAME are not touched, nor
// CONTENT when keepContent is set. False after writing the failure to the debug log.
bool updateDocument(
    int id, const DocumentRecord &record, bool keepContent = false, QString *reason = nullptr);

// Runs "SELECT <columns> FROM docs WHERE ID = :Id" on the query. False after writing the
// failure to the debug log.
bool selectDocument(QSqlQuery &query, const QString &columns, int id);

// Deletes the row with the ID. False after writing the failure to the debug log.
bool deleteDocument(int id, QString *reason = nullptr);
