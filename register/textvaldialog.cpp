/*
 * Copies the typed line out of the editor when the dialog is accepted; cancelling leaves the
 * stored value as it was.
 */
#include "register/textvaldialog.h"

#include "app/helpers.h"
#include "ui_textvaldialog.h"

TextValDialog::TextValDialog(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::TextValDialog)
{
    ui->setupUi(this);
    setStyleSheet(windowStyleSheet(styleSheet()));
    connect(this, &QDialog::accepted, this, &TextValDialog::onDone);
}

TextValDialog::~TextValDialog()
{
    delete ui;
}

void TextValDialog::onDone()
{
    enteredValue = ui->valueEdit->text();
}
