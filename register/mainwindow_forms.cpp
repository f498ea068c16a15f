#include "register/mainwindow.h"

#include "doctypes/formsdlg.h"

void MainWindow::showForms()
{
    FormsDlg dialog(this);
    // The editor stores every change itself; only "ОК" asks the register to show the new types.
    if (dialog.exec() != 0)
        loadDocTypes();
}
