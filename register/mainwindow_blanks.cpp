/*
 * Opens a modal BlankDlg over the register and ignores its result.
 */
#include "register/mainwindow.h"

#include "layouts/blankdlg.h"

void MainWindow::showBlanks()
{
    BlankDlg dialog(this);
    dialog.exec();
}
