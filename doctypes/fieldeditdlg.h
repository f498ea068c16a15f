/*
 * The caller may pass a definition to setField, runs the dialog, and reads the result from field()
 * once it is accepted.
 */
#pragma once
// Edits one field definition of a document type: tag, name, type and the key of its type.

#include "model/records.h"

#include <QDialog>
#include <QJsonArray>
#include <QJsonObject>

namespace Ui {
class FieldEditDlg;
}

class FieldEditDlg : public QDialog
{
    Q_OBJECT

public:
    explicit FieldEditDlg(QWidget *parent = nullptr);
    ~FieldEditDlg() override;

    void setField(const QJsonObject &definition);
    // Edits appear here only after acceptance; until then, or after a cancel, this is what
    // setField was given, or an empty object for a new field.
    QJsonObject field() const { return m_field; }

private slots:
    void onDone();
    void onChange(int type);
    void on_buttonAddTableRow_clicked();
    void on_buttonRemoveTableRow_clicked();
    void onTableAdOptionsClicked();

private:
    void addTableColumnRow(int row, const QString &name, FieldType type, const QJsonObject &column);
    void loadLists();
    void loadTableColumns(const QJsonArray &columns);
    QJsonArray tableColumns() const;
    void showTypePage(FieldType type);

    Ui::FieldEditDlg *ui;
    QJsonObject m_field;
};
