// Archive copies of the database: saving docs.db under another name and putting one back.

#include "register/mainwindow.h"

#include "app/database.h"
#include "app/globals.h"
#include "app/helpers.h"
#include "model/dbutil.h"
#include "model/programfolder.h"
#include "ui_mainwindow.h"

#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QTemporaryFile>

namespace {

const char archiveFilter[] = "Tavril Files (*.tvd)";

bool sameFile(const QString &a, const QString &b)
{
    const QString canonical = QFileInfo(a).canonicalFilePath();
    return !canonical.isEmpty() && canonical == QFileInfo(b).canonicalFilePath();
}

bool copyInto(const QString &from, QFile &to)
{
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly))
        return false;
    while (!source.atEnd()) {
        const QByteArray chunk = source.read(1 << 20);
        if (chunk.isEmpty() || to.write(chunk) != chunk.size())
            return false;
    }
    return to.flush();
}

} // namespace

void MainWindow::saveData()
{
    const QString proposed = appPath(QStringLiteral("storage/")) + QStringLiteral("docs_")
        + QDateTime::currentDateTime().toString(QStringLiteral("dd-MM-yy hh-mm")) + QStringLiteral(".tvd");
    const QString fileName = QFileDialog::getSaveFileName(
        this, QStringLiteral("Сохранить как"), proposed, QLatin1String(archiveFilter));
    if (fileName.isEmpty())
        return;
    // QFile::copy never overwrites: an existing archive stays as it was.
    if (!QFile::copy(appPath(QStringLiteral("docs.db")), fileName))
        showError(QStringLiteral("Не удалось сохранить\n") + fileName, this);
}

void MainWindow::loadData()
{
    SortingGuard guard(ui->docsWidget);
    const QString fileName = QFileDialog::getOpenFileName(this, QStringLiteral("Укажите файл архива"),
        appPath(QStringLiteral("storage/")), QLatin1String(archiveFilter));
    if (fileName.isEmpty())
        return;
    if (!QFile::exists(fileName)) {
        showError(QStringLiteral("Не верно указан файл\n") + fileName, this);
        return;
    }
    // Anything else would replace the register with nothing: refused before a file is touched.
    if (!isTavrilDatabase(fileName)) {
        showError(QStringLiteral("Файл не является базой данных Tavril:\n") + fileName, this);
        return;
    }

    const QString dbPath = appPath(QStringLiteral("docs.db"));
    const QString backupPath = appPath(QStringLiteral("docs_backup.db"));
    // The backup (or the database itself) is removed or moved below before it is copied:
    // without a copy held aside, restoring the backup would lose it.
    QTemporaryFile held;
    QString source = fileName;
    if (sameFile(fileName, backupPath) || sameFile(fileName, dbPath)) {
        if (!held.open() || !copyInto(fileName, held)) {
            showError(QStringLiteral("Не удалось скопировать\n") + fileName, this);
            return;
        }
        held.close();
        held.setPermissions(QFile::permissions(fileName)); // the copy below passes them on to docs.db
        source = held.fileName();
    }
    dataBase.closeDataBase();
    QFile::remove(backupPath);
    const bool movedAway = QFile::rename(dbPath, backupPath);
    if (!QFile::copy(source, dbPath)) {
        showError(QStringLiteral("Не удалось скопировать\n") + fileName, this);
        // Otherwise the previous database would lie only in the backup, which the next restore removes.
        if (movedAway) {
            QFile::remove(dbPath);
            QFile::rename(backupPath, dbPath);
        }
    }
    dataBase.openDataBase();
    loadDocs(DocsQuery());
}
