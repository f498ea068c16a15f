// The register's print action: the selected document goes to the print preview.

#include "register/mainwindow.h"

#include "printing/prinpreviewdialog.h"
#include "ui_mainwindow.h"

void MainWindow::onPrintDoc()
{
    const QTableWidget *docs = ui->docsWidget;
    const int row = docs->currentRow();
    const QTableWidgetItem *item = row >= 0 ? docs->item(row, 0) : nullptr;
    if (!item)
        return;
    PrinPreviewDialog dialog(item->data(Qt::UserRole), this);
    dialog.exec();
}
