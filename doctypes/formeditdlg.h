/*
 * The setters are for editing an existing type; for a new one the dialog starts from the form's
 * own contents. Read the getters after exec() has returned Accepted.
 */
#pragma once
// Asks for a document type's short and full name.

#include <QDialog>

namespace Ui {
class FormEditDlg;
}

class FormEditDlg : public QDialog
{
    Q_OBJECT

public:
    explicit FormEditDlg(QWidget *parent = nullptr);
    ~FormEditDlg() override;

    void setFormName(const QString &text);
    void setFullName(const QString &text);
    QString formName() const { return m_formName; }
    QString fullName() const { return m_fullName; }

private slots:
    void onDone();

private:
    Ui::FormEditDlg *ui;
    QString m_formName;
    QString m_fullName;
};
