/*
 * Declares a dialog whose slots answer its widgets and whose private helpers carry blank records
 * between the database and a BlankFormatDialog.
 */
#pragma once
// The list of blank layouts: details and background of the selected one, add, edit, delete.

#include <QDialog>
#include <QVariant>

namespace Ui {
class BlankDlg;
}
class BlankFormatDialog;
class QGraphicsPixmapItem;
class QGraphicsScene;
class QTableWidgetItem;

class BlankDlg : public QDialog
{
    Q_OBJECT

public:
    explicit BlankDlg(QWidget *parent = nullptr);
    ~BlankDlg() override;

private slots:
    void blankDetails();
    void on_blankAddBtn_clicked();
    void on_blankDeleteBtn_clicked();
    void on_blanksWidget_itemDoubleClicked(QTableWidgetItem *item);
    void on_blanksWidget_itemSelectionChanged();

private:
    bool loadBlanks();
    bool loadForms(BlankFormatDialog *dialog);
    void editBlankFormat(const QVariant &id);
    // The default, invalid id means a new row.
    bool saveBlank(BlankFormatDialog *dialog, const QVariant &id = QVariant());

    // Owned here and deleted in the destructor.
    Ui::BlankDlg *ui;
    QGraphicsScene *scene;
    // Owned by scene; its picture is replaced on each successful selection.
    QGraphicsPixmapItem *backgroundItem;
};
