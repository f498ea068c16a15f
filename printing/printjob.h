#pragma once
// Whether a print job reached its destination. Qt hands a job to CUPS, or writes the file, inside
// QPainter::end() and reports nothing of how that went.

#include <QString>

class QPrinter;

// Before painting: false, with the reason, when the printer's CUPS queue refuses jobs.
bool printerAcceptsJobs(const QPrinter &printer, QString *reason);

// Right after QPainter::end(): false, with the reason, when the CUPS queue did not take the job or
// the output file was not written whole. A partial output file is removed.
bool printJobDelivered(const QPrinter &printer, QString *reason);
