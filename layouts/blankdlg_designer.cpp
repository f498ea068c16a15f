#include "layouts/blankdlg.h"

#include "app/helpers.h"
#include "layouts/blankwindow.h"
#include "ui_blankdlg.h"

#include <QEventLoop>

void BlankDlg::blankDetails()
{
    QVariant id;
    if (!currentRowData(ui->blanksWidget, &id))
        return;

    BlankWindow window(this);
    window.blankId = id.toInt();
    window.loadBlank();
    window.loadFieldTree();
    window.setWindowModality(Qt::ApplicationModal);

    // The designer is a main window, not a dialog: wait for it to close in a loop of our own.
    QEventLoop loop;
    connect(&window, &BlankWindow::closed, &loop, &QEventLoop::quit);
    window.show();
    loop.exec();
}
