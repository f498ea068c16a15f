#pragma once
// Takes the data of a new document and keeps the document templates it can start from.

#include "model/documentrecord.h"

#include <QDialog>

namespace Ui {
class NewDocDlg;
}

class NewDocDlg : public QDialog, public DocumentValues
{
    Q_OBJECT

public:
    explicit NewDocDlg(QWidget *parent = nullptr);
    ~NewDocDlg() override;

    void loadTemplates();

private slots:
    void onDone();
    void onDocTypeCgange(int idx);
    void addTemplate();
    void deleteTemplate();
    void createFromTemplate();
    void onTextEdit();
    void onTableEdit();

private:
    void buildFieldTable();

    Ui::NewDocDlg *ui;
};
