/*
 * Collects the data of a new document and manages the templates it can start from. Choosing a type
 * unlocks the form, resets its dates and builds the content that the field table shows; saving
 * copies the inputs into the inherited values. Templates are rows of the same docs table, marked
 * by TEMPLATE above 0, and the list keeps their IDs. Starting from a template sets the type first
 * and then lays the stored data over what that change produced.
 */
#include "register/newdocdlg.h"

#include "app/globals.h"
#include "app/helpers.h"
#include "model/dbutil.h"
#include "model/documentcontent.h"
#include "register/docdialog.h"
#include "register/documentinputs.h"
#include "register/documentsaving.h"
#include "register/textvaldialog.h"
#include "ui_newdocdlg.h"

#include <QCalendarWidget>
#include <QDebug>
#include <QSqlQuery>

NewDocDlg::NewDocDlg(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::NewDocDlg)
{
    ui->setupUi(this);
    ui->newDocTab->setTabText(0, QStringLiteral("Создать документ"));
    ui->newDocTab->setTabText(1, QStringLiteral("Шаблоны"));
    setStyleSheet(windowStyleSheet(styleSheet()));

    // The type list is filled and its selection cleared before the change signal is connected
    // below. Adding the first item to an empty combo box selects it, which would otherwise run
    // onDocTypeCgange() and unlock the form with no type chosen by the operator.
    for (auto it = formNames.cbegin(); it != formNames.cend(); ++it)
        ui->docTypeCmb->addItem(it.value(), it.key());
    ui->docTypeCmb->setCurrentIndex(-1);
    // The input frame, the template button and the save button stay off until onDocTypeCgange()
    // enables them.
    ui->mainFrame->setEnabled(false);
    ui->addTemplateBtn->setEnabled(false);

    setupFieldTable(ui->contentTable);
    ui->saveButton->setFixedHeight(32);
    ui->saveButton->setEnabled(false);
    ui->closeButton->setFixedHeight(32);
    styleCalendar(ui->birthDateEdit->calendarWidget());
    styleCalendar(ui->issueDateEdit->calendarWidget());

    // After the form's own accept(), so the values are copied before exec() returns.
    connect(ui->saveButton, &QPushButton::clicked, this, &NewDocDlg::onDone);
    connect(ui->addTemplateBtn, &QToolButton::clicked, this, &NewDocDlg::addTemplate);
    connect(ui->deleteTemplateBtn, &QToolButton::clicked, this, &NewDocDlg::deleteTemplate);
    connect(ui->createFromBtn, &QToolButton::clicked, this, &NewDocDlg::createFromTemplate);
    connect(ui->docTypeCmb, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
        &NewDocDlg::onDocTypeCgange);
    clearFocus();
    loadTemplates();
}

NewDocDlg::~NewDocDlg()
{
    delete ui;
}

// The leading :: is required: without it the name would find this method, which takes no
// arguments, and hide the free function. The two slots are passed as text, so their names must
// match the declarations.
void NewDocDlg::buildFieldTable()
{
    ::buildFieldTable(ui->contentTable, values.content, this, SLOT(onTableEdit()), SLOT(onTextEdit()));
}

void NewDocDlg::onDone()
{
    // The edit date is the day on which the type was last chosen.
    copyDocumentInputs(*ui, ui->editDateEdit->date(), values);
}

// Runs for a choice by the operator and for setCurrentIndex() in createFromTemplate(). It
// overwrites the three dates, for example a birth date of 10.05.2004 on 10.05.2024, and rebuilds
// the table only if content could be built for the type.
void NewDocDlg::onDocTypeCgange(int)
{
    ui->mainFrame->setEnabled(true);
    const QDate today = QDate::currentDate();
    ui->editDateEdit->setDate(today);
    ui->birthDateEdit->setDate(today.addYears(-20));
    ui->issueDateEdit->setDate(today);
    ui->saveButton->setEnabled(true);
    ui->addTemplateBtn->setEnabled(true);
    if (buildDocumentContent(ui->docTypeCmb, values.content))
        buildFieldTable();
}

void NewDocDlg::loadTemplates()
{
    ui->templatesList->clear();
    QSqlQuery query;
    if (!query.exec(QStringLiteral("SELECT ID, TEMPLATE_NAME FROM docs WHERE TEMPLATE > 0;"))) {
        logDriverError(QStringLiteral("Unable to execute select query"), query);
        return;
    }
    // An item constructed with the list as parent adds itself to it. Its user role holds the row
    // ID that deleteTemplate() and createFromTemplate() read.
    while (query.next()) {
        auto *item = new QListWidgetItem(query.value(1).toString(), ui->templatesList);
        item->setData(Qt::UserRole, query.value(0).toInt());
    }
}

// Asks for a name, then opens a DocDialog filled from this form, and stores what is accepted there
// as a template. Cancelling either dialog stores nothing.
void NewDocDlg::addTemplate()
{
    DocDialog review(parentWidget());
    TextValDialog nameDialog(this);
    nameDialog.setWindowTitle(QStringLiteral("Введите название шаблона:"));
    if (nameDialog.exec() != QDialog::Accepted)
        return;

    review.setIssueDate(storedDateText(ui->issueDateEdit->date()));
    review.setBirthDate(storedDateText(ui->birthDateEdit->date()));
    review.setEditDate(storedDateText(ui->editDateEdit->date()));
    review.setDocGroup(ui->groupEdit->text());
    review.setDocType(ui->docTypeCmb->currentData().toInt());
    // The table's inputs are collected into a copy, so values.content of the document being
    // entered stays unchanged.
    QJsonObject content = values.content;
    collectContent(content, ui->contentTable);
    review.setContent(content);
    const QString name = nameDialog.value();
    int id = 0;
    const auto insert = [&](const DocumentRecord &record, QString *reason) {
        // The 1 marks the row as a template, where the register passes 0 for an issued document.
        // An ID of 0 means that the insertion failed.
        return (id = insertDocument(record, 1, name, reason)) != 0;
    };
    if (!execUntilStored(review, this, insert))
        return;
    auto *item = new QListWidgetItem(name, ui->templatesList);
    item->setData(Qt::UserRole, id);
}

void NewDocDlg::deleteTemplate()
{
    // The list has a current item as soon as it takes the focus; only one the operator selected goes.
    QListWidgetItem *item = ui->templatesList->currentItem();
    if (!item || !item->isSelected())
        return;
    QString reason;
    if (!deleteDocument(item->data(Qt::UserRole).toInt(), &reason)) {
        showError(QStringLiteral("Документ не удалён:\n") + reason, this);
        return;
    }
    // The row leaves the list only after the database has deleted it. takeItem() hands the item
    // over to the caller, hence the delete.
    delete ui->templatesList->takeItem(ui->templatesList->row(item));
}

void NewDocDlg::createFromTemplate()
{
    QListWidgetItem *item = ui->templatesList->currentItem();
    if (!item)
        return;
    // The template is read before any input is touched, so a failed query or a vanished row leaves
    // the form as it was.
    QSqlQuery query;
    if (!selectDocument(query, QStringLiteral("DOC_TYPE, DOC_GROUP, ISSUE_DATE, DUPLICATE, CONTENT"),
            item->data(Qt::UserRole).toInt())
        || !query.next())
        return;

    values.docType = query.value(0).toInt();
    // A change of the selection resets the dates and builds a fresh content first.
    ui->docTypeCmb->setCurrentIndex(ui->docTypeCmb->findData(values.docType));
    values.docGroup = query.value(1).toString();
    ui->groupEdit->setText(values.docGroup);
    values.issueDate = query.value(2).toString();
    showStoredDate(ui->issueDateEdit, values.issueDate);
    values.duplicate = query.value(3).toInt();
    ui->duplicateCheck->setChecked(values.duplicate != 0);
    // This must follow the type change, whose slot runs inside setCurrentIndex() and would replace
    // the stored content with a fresh one.
    values.content = columnJsonObject(query.value(4));
    buildFieldTable();
    ui->newDocTab->setCurrentIndex(0);
}

void NewDocDlg::onTextEdit()
{
    editTextField(sender(), this);
}

void NewDocDlg::onTableEdit()
{
    if (!editTableField(sender(), this))
        qDebug().noquote() << "cast error in NewDocDlg::onTableEdit()";
}
