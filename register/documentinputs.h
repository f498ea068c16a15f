#pragma once
// What both document dialogs share between their inputs and the record: a stored date shown,
// and the inputs copied into the record by onDone().

#include "model/dbutil.h"
#include "model/documentrecord.h"
#include "register/fieldtable.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QTableWidget>

// A text that is no "yyyy-MM-dd" date leaves the editor as it was.
inline void showStoredDate(QDateEdit *edit, const QString &text)
{
    const QDate date = storedDate(text);
    if (date.isValid())
        edit->setDate(date);
}

// Form is a dialog's generated form; both forms name these widgets alike. Nothing is checked.
template<class Form> void copyDocumentInputs(const Form &form, const QDate &editDate, DocumentRecord &record)
{
    record.fName = form.fnameEdit->text();
    record.lName = form.lnameEdit->text();
    record.mName = form.mnameEdit->text();
    record.docType = form.docTypeCmb->currentData().toInt();
    record.docGroup = form.groupEdit->text();
    record.issueDate = storedDateText(form.issueDateEdit->date());
    record.editDate = storedDateText(editDate);
    record.birthDate = storedDateText(form.birthDateEdit->date());
    record.blankSer = form.seriesEdit->text();
    record.blankNo = form.numberEdit->text();
    record.duplicate = form.duplicateCheck->isChecked() ? 1 : 0;
    collectContent(record.content, form.contentTable);
}
