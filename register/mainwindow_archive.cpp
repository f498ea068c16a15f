// Archive copies of the database: saving docs.db under another name and putting one back.

#include "mainwindow.h"

#include "database.h"
#include "globals.h"
#include "ui_mainwindow.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>

namespace {

const char archiveFilter[] = "Tavril Files (*.tvd)";

QString programFile(const QString &name)
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + name;
}

} // namespace

void MainWindow::saveData()
{
    const QString proposed = programFile(QStringLiteral("storage/")) + QStringLiteral("docs_")
        + QDateTime::currentDateTime().toString(QStringLiteral("dd-MM-yy hh-mm")) + QStringLiteral(".tvd");
    const QString fileName = QFileDialog::getSaveFileName(
        this, QStringLiteral("Сохранить как"), proposed, QLatin1String(archiveFilter));
    if (fileName.isEmpty())
        return;
    // QFile::copy never overwrites: an existing archive stays as it was.
    if (!QFile::copy(programFile(QStringLiteral("docs.db")), fileName))
        QMessageBox::critical(this, QStringLiteral("Ошибка"),
            QStringLiteral("Не удалось сохранить\n") + fileName, QMessageBox::Ok);
}

void MainWindow::loadData()
{
    SortingGuard guard(ui->docsWidget);
    const QString fileName = QFileDialog::getOpenFileName(this, QStringLiteral("Укажите файл архива"),
        programFile(QStringLiteral("storage/")), QLatin1String(archiveFilter));
    if (fileName.isEmpty())
        return;
    if (!QFile::exists(fileName)) {
        QMessageBox::critical(this, QStringLiteral("Ошибка"),
            QStringLiteral("Не верно указан файл\n") + fileName, QMessageBox::Ok);
        return;
    }

    const QString dbPath = programFile(QStringLiteral("docs.db"));
    const QString backupPath = programFile(QStringLiteral("docs_backup.db"));
    dataBase.closeDataBase();
    QFile::remove(backupPath);
    const bool movedAway = QFile::rename(dbPath, backupPath);
    if (!QFile::copy(fileName, dbPath)) {
        QMessageBox::critical(this, QStringLiteral("Ошибка"),
            QStringLiteral("Не удалось скопировать\n") + fileName, QMessageBox::Ok);
        // Otherwise the previous database would lie only in the backup, which the next restore removes.
        if (movedAway) {
            QFile::remove(dbPath);
            QFile::rename(backupPath, dbPath);
        }
    }
    dataBase.openDataBase();
    loadDocs(DocsQuery());
}
