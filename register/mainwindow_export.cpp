#include "register/mainwindow.h"

#include "exchange/exportdlg.h"
#include "ui_mainwindow.h"

void MainWindow::showExport()
{
    SortingGuard guard(ui->docsWidget);
    ExportDlg dialog(this);
    dialog.setDocsQuery(currentFilterQuery);
    dialog.exec();
    // An import may have added documents; the register shows every issued one afterwards.
    loadDocs(DocsQuery());
}
