#include "layouts/blankdlg.h"

#include "ui_blankdlg.h"

void BlankDlg::blankDetails()
{
    const int row = ui->blanksWidget->currentRow();
    if (row < 0 || !ui->blanksWidget->item(row, 0))
        return;
}
