#pragma once
// The step both document dialogs' onDone() share: their inputs copied into the record.

#include "documentrecord.h"
#include "fieldtable.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QTableWidget>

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
