#pragma once
// Storing what a document dialog gives back without losing it: a write that fails is told to
// the operator, and the dialog is shown again with what was typed in it.

#include "app/helpers.h"
#include "model/documentrecord.h"

#include <QDialog>

// Runs the dialog until write has stored its record (true) or the operator closes it (false).
// write(record, &reason) returns false with the reason when nothing was stored.
template<class Dialog, class Write> bool execUntilStored(Dialog &dialog, QWidget *boxParent, Write write)
{
    while (dialog.exec() == QDialog::Accepted) {
        QString reason;
        if (write(dialog.record(), &reason))
            return true;
        showError(QStringLiteral("Документ не сохранён:\n") + reason, boxParent);
    }
    return false;
}
