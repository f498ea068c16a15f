#pragma once
// The dialog in which the operator edits the organisation's details.

#include <QDialog>

namespace Ui {
class ChangeOrgDataDlg;
}

class ChangeOrgDataDlg : public QDialog
{
    Q_OBJECT

public:
    explicit ChangeOrgDataDlg(QWidget *parent = nullptr);
    ~ChangeOrgDataDlg() override;

private:
    void save();

    Ui::ChangeOrgDataDlg *ui;
};
