// The settings menu: the organisation's details.

#include "mainwindow.h"

#include "changeorgdatadlg.h"

void MainWindow::on_menuAction_LocalChangeOrgData_triggered()
{
    ChangeOrgDataDlg dialog(this);
    dialog.exec();
}
