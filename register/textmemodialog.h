#pragma once
// Edits or shows the long text of a text field; it takes the style of its parent window.

#include <QDialog>

namespace Ui {
class TextMemoDialog;
}

class TextMemoDialog : public QDialog
{
    Q_OBJECT

public:
    explicit TextMemoDialog(QWidget *parent = nullptr);
    ~TextMemoDialog() override;

    void setMemoText(const QString &text);
    QString memoText() const;
    void setReadOnly(bool readOnly);

private:
    Ui::TextMemoDialog *ui;
};
