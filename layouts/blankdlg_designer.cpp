#include "layouts/blankdlg.h"

#include "layouts/blankwindow.h"
#include "ui_blankdlg.h"

#include <QEventLoop>

void BlankDlg::blankDetails()
{
    const int row = ui->blanksWidget->currentRow();
    QTableWidgetItem *item = row < 0 ? nullptr : ui->blanksWidget->item(row, 0);
    if (!item)
        return;

    BlankWindow window(this);
    window.blankId = item->data(Qt::UserRole).toInt();
    window.loadBlank();
    window.loadFieldTree();
    window.setWindowModality(Qt::ApplicationModal);

    // The designer is a main window, not a dialog: wait for it to close in a loop of our own.
    QEventLoop loop;
    connect(&window, &BlankWindow::closed, &loop, &QEventLoop::quit);
    window.show();
    loop.exec();
}
