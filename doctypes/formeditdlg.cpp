/*
 * Copies two names between the caller and the line edits: the setters fill both the members and
 * the widgets, and accepting copies the widgets back.
 */
#include "doctypes/formeditdlg.h"

#include "app/helpers.h"
#include "ui_formeditdlg.h"

FormEditDlg::FormEditDlg(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::FormEditDlg)
{
    ui->setupUi(this);
    setStyleSheet(windowStyleSheet(styleSheet()));
    connect(this, &QDialog::accepted, this, &FormEditDlg::onDone);
}

FormEditDlg::~FormEditDlg()
{
    delete ui;
}

void FormEditDlg::setFormName(const QString &text)
{
    m_formName = text;
    ui->typeEdit->setText(text);
}

void FormEditDlg::setFullName(const QString &text)
{
    m_fullName = text;
    ui->nameEdit->setText(text);
}

// Runs on acceptance, so a cancelled dialog keeps the names it was given.
void FormEditDlg::onDone()
{
    m_formName = ui->typeEdit->text();
    m_fullName = ui->nameEdit->text();
}
