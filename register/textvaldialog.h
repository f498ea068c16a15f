#pragma once
// Asks for one line of text under a title that the caller sets (the name of a new template).

#include <QDialog>

namespace Ui {
class TextValDialog;
}

class TextValDialog : public QDialog
{
    Q_OBJECT

public:
    explicit TextValDialog(QWidget *parent = nullptr);
    ~TextValDialog() override;

    // The text as typed, once the dialog has been accepted; empty before.
    QString value() const { return enteredValue; }

private slots:
    void onDone();

private:
    Ui::TextValDialog *ui;
    QString enteredValue;
};
