/*
 * Gives the editor a fresh document for each text set, and reads the plain text back from
 * whichever document is current.
 */
#include "register/textmemodialog.h"

#include "ui_textmemodialog.h"

#include <QTextDocument>

TextMemoDialog::TextMemoDialog(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::TextMemoDialog)
{
    ui->setupUi(this);
}

TextMemoDialog::~TextMemoDialog()
{
    delete ui;
}

void TextMemoDialog::setMemoText(const QString &text)
{
    QTextDocument *previous = ui->textEdit->document();
    // The editor deletes a document of its own; one of ours would otherwise pile up.
    const bool ours = previous->parent() == this;
    auto *document = new QTextDocument(this);
    document->setPlainText(text);
    ui->textEdit->setDocument(document);
    // Deleted only after setDocument(), so that the editor never points to a document that is
    // gone.
    if (ours)
        delete previous;
}

QString TextMemoDialog::memoText() const
{
    return ui->textEdit->document()->toPlainText();
}

void TextMemoDialog::setReadOnly(bool readOnly)
{
    ui->textEdit->setReadOnly(readOnly);
}
