#pragma once
// Start-up steps that talk to the operator.

class QFile;

// Applies the database update file, deletes it on success, otherwise shows the error and lets the
// operator keep or delete the file.
bool runDatabaseUpdate(QFile &updateFile);
