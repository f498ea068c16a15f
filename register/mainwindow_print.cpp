// The register's print action: the selected document goes to the print preview.

#include "register/mainwindow.h"

#include "app/helpers.h"
#include "printing/prinpreviewdialog.h"
#include "ui_mainwindow.h"

void MainWindow::onPrintDoc()
{
    QVariant id;
    if (!currentRowData(ui->docsWidget, &id))
        return;
    PrinPreviewDialog dialog(id, this);
    dialog.exec();
}
