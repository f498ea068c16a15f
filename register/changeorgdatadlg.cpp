/*
 * Lets the operator edit the organisation's details, which live in variables outside the dialog.
 * The constructor reloads those variables and fills the inputs from them. On the save button,
 * save() copies the inputs back into the variables first and then calls saveOrgData(), which is
 * handed no values, only a place for the error text.
 */
#include "register/changeorgdatadlg.h"

#include "app/globals.h"
#include "app/helpers.h"
#include "model/orgdata.h"
#include "ui_changeorgdatadlg.h"

ChangeOrgDataDlg::ChangeOrgDataDlg(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::ChangeOrgDataDlg)
{
    ui->setupUi(this);
    setStyleSheet(windowStyleSheet(styleSheet()));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    // The file may have been changed outside the program since start-up.
    loadOrgData();
    ui->textEditOrgName1->setPlainText(orgNameFormat1);
    ui->textEditOrgName2->setPlainText(orgNameFormat2);
    ui->lineEditOrgRegion->setText(orgRegion);
    ui->lineEditOrgLocality->setText(orgLocality);
    ui->lineEditOrgDirector->setText(orgDirector);

    connect(ui->closeButton, &QToolButton::clicked, this, &QDialog::reject);
    connect(ui->saveButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui->saveButton, &QPushButton::clicked, this, [this] { save(); });
}

ChangeOrgDataDlg::~ChangeOrgDataDlg()
{
    delete ui;
}

void ChangeOrgDataDlg::save()
{
    // simplified() trims the ends and turns each run of whitespace, line breaks included, into one
    // space, so a name typed over two lines is kept as one.
    orgNameFormat1 = ui->textEditOrgName1->toPlainText().simplified();
    orgNameFormat2 = ui->textEditOrgName2->toPlainText().simplified();
    orgRegion = ui->lineEditOrgRegion->text();
    orgLocality = ui->lineEditOrgLocality->text();
    orgDirector = ui->lineEditOrgDirector->text();
    QString error;
    if (!saveOrgData(&error))
        showError(QStringLiteral("Данные организации не сохранены:\n") + error, this);
}
