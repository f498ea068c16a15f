// The settings menu: the organisation's details.

#include "register/mainwindow.h"

#include "register/changeorgdatadlg.h"

void MainWindow::on_menuAction_LocalChangeOrgData_triggered()
{
    ChangeOrgDataDlg dialog(this);
    dialog.exec();
}
