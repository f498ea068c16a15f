/*
 * Shows one document record in a form and gathers the edited values back into it. Each setter
 * writes its value both to the record and to the matching input; from then on the operator changes
 * the inputs, and onDone() copies them into the record when the save button is clicked. The field
 * values take a longer way: the content object becomes rows of editors, and these are read back
 * into the content by the same onDone().
 */
#include "register/docdialog.h"

#include "app/globals.h"
#include "app/helpers.h"
#include "model/documentcontent.h"
#include "register/documentinputs.h"
#include "ui_docdialog.h"

#include <QCalendarWidget>

DocDialog::DocDialog(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::DocDialog)
{
    ui->setupUi(this);
    setStyleSheet(windowStyleSheet(styleSheet()));

    for (auto it = formNames.cbegin(); it != formNames.cend(); ++it)
        ui->docTypeCmb->addItem(it.value(), it.key());

    setupFieldTable(ui->contentTable);
    ui->saveButton->setFixedHeight(32);
    ui->closeButton->setFixedHeight(32);
    styleCalendar(ui->birthDateEdit->calendarWidget());
    styleCalendar(ui->issueDateEdit->calendarWidget());
    styleCalendar(ui->editDateEdit->calendarWidget());

    // After the form's own accept(), so the values are copied before exec() returns.
    connect(ui->saveButton, &QPushButton::clicked, this, &DocDialog::onDone);
    // Connected only after the combo box is filled: the first addItem() moves the current index
    // from -1 to 0, which would otherwise build content for that type at once.
    connect(ui->docTypeCmb, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
        &DocDialog::onDocTypeCgange);
}

DocDialog::~DocDialog()
{
    delete ui;
}

void DocDialog::setBlankSer(const QString &value)
{
    values.blankSer = value;
    ui->seriesEdit->setText(value);
}

void DocDialog::setBlankNo(const QString &value)
{
    values.blankNo = value;
    ui->numberEdit->setText(value);
}

void DocDialog::setFName(const QString &value)
{
    values.fName = value;
    ui->fnameEdit->setText(value);
}

void DocDialog::setLName(const QString &value)
{
    values.lName = value;
    ui->lnameEdit->setText(value);
}

void DocDialog::setMName(const QString &value)
{
    values.mName = value;
    ui->mnameEdit->setText(value);
}

void DocDialog::setBirthDate(const QString &value)
{
    values.birthDate = value;
    showStoredDate(ui->birthDateEdit, value);
}

void DocDialog::setDocType(int value)
{
    values.docType = value;
    // findData() gives -1 for a type that is not in the list, and the combo box then shows no
    // selection.
    ui->docTypeCmb->setCurrentIndex(ui->docTypeCmb->findData(value));
}

void DocDialog::setDocGroup(const QString &value)
{
    values.docGroup = value;
    ui->groupEdit->setText(value);
}

void DocDialog::setIssueDate(const QString &value)
{
    values.issueDate = value;
    showStoredDate(ui->issueDateEdit, value);
}

void DocDialog::setEditDate(const QString &value)
{
    values.editDate = value;
    showStoredDate(ui->editDateEdit, value);
}

void DocDialog::setDuplicate(int value)
{
    values.duplicate = value;
    ui->duplicateCheck->setChecked(value != 0);
}

void DocDialog::setContent(const QJsonObject &value)
{
    values.content = value;
    // setDocType() may have set this mark through the combo box's signal; from here on it tells
    // only of a later change of type.
    typeGaveContent = false;
    buildFieldTable();
}

// The leading :: picks the free function, which this member would otherwise hide.
void DocDialog::buildFieldTable()
{
    ::buildFieldTable(ui->contentTable, values.content, this, SLOT(onTalbeEdit()), SLOT(onTextEdit()));
}

void DocDialog::onDone()
{
    // The edit date is the day of saving, whatever its editor shows.
    copyDocumentInputs(*ui, QDate::currentDate(), values);
}

void DocDialog::onTextEdit()
{
    // The edited text stays in the clicked button until onDone() collects it.
    editTextField(sender(), this);
}

void DocDialog::onTalbeEdit()
{
    editTableField(sender(), this);
}

void DocDialog::onDocTypeCgange(int)
{
    // Content and rows change together, because collectContent() finds the entries by the tags
    // kept in the rows.
    if (buildDocumentContent(ui->docTypeCmb, values.content)) {
        typeGaveContent = true;
        buildFieldTable();
    }
}
