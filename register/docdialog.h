#pragma once
// Edits one document record and its field values; the caller stores what it gives back.

#include "model/documentrecord.h"

#include <QDialog>

namespace Ui {
class DocDialog;
}

class DocDialog : public QDialog, public DocumentValues
{
    Q_OBJECT

public:
    explicit DocDialog(QWidget *parent = nullptr);
    ~DocDialog() override;

    void setBlankSer(const QString &value);
    void setBlankNo(const QString &value);
    void setFName(const QString &value);
    void setLName(const QString &value);
    void setMName(const QString &value);
    void setBirthDate(const QString &value);
    // Choosing another type replaces the content, so it comes before setContent.
    void setDocType(int value);
    void setDocGroup(const QString &value);
    void setIssueDate(const QString &value);
    void setEditDate(const QString &value);
    void setDuplicate(int value);
    void setContent(const QJsonObject &value);

    // True when a type chosen in the dialog has replaced the content that setContent gave.
    bool contentFromType() const { return typeGaveContent; }

private slots:
    void onDone();
    void onTextEdit();
    void onTalbeEdit();
    void onDocTypeCgange(int idx);

private:
    void buildFieldTable();

    Ui::DocDialog *ui;
    bool typeGaveContent = false;
};
