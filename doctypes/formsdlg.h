/*
 * Declares a dialog with two matching sets of slots and loaders, one for forms with their fields
 * and one for lists with their items.
 */
#pragma once
// Editor of document types, their field definitions and the value lists; stores each change at once.

#include <QDialog>
#include <QJsonObject>
#include <QVariant>

namespace Ui {
class FormsDlg;
}
class QTableWidget;

class FormsDlg : public QDialog
{
    Q_OBJECT

public:
    explicit FormsDlg(QWidget *parent = nullptr);
    ~FormsDlg() override;

private slots:
    void addForm();
    void deleteForm();
    void editForm();
    void addField();
    void deleteField();
    void editField();
    void selChange();
    void addList();
    void deleteList();
    void editList();
    void addItem();
    void deleteItem();
    void editItem();
    void listSelChange();

private:
    void loadForms();
    void loadLists();
    void loadFields(const QJsonObject &object);
    void loadItems(const QJsonObject &object);

    Ui::FormsDlg *ui;
    // A default QVariant is invalid, so until an ID is assigned this reads as no form, not as ID
    // 0.
    QVariant currentFormId;
    QVariant currentListId;
};
