#include "app/startup.h"

#include "model/databaseupdater.h"

#include <QDebug>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>

bool runDatabaseUpdate(QFile &updateFile)
{
    DataBaseUpdater updater;
    if (updater.runUpdate(&updateFile)) {
        qDebug().noquote() << "Обновление базы данных завершено успешно";
        updateFile.remove();
        return true;
    }
    qDebug().noquote() << QStringLiteral("Обновление базы прервано из-за ошибки: ") + updater.errorString();

    QMessageBox box;
    box.setIcon(QMessageBox::NoIcon);
    box.setWindowTitle(QStringLiteral("Ошибка обновления БД"));
    // A statement may hold "<": shown as written, never as markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(QStringLiteral("Не удалось обновить базу данных.\n\n-- ERROR --\n") + updater.errorString()
        + QStringLiteral(";\n\n-- SQL QUERY --\n") + updater.lastQuery().left(1200));
    box.addButton(QStringLiteral("Продолжить"), QMessageBox::AcceptRole);
    QPushButton *deleteButton
        = box.addButton(QStringLiteral("Удалить файл обн."), QMessageBox::DestructiveRole);
    // No escape button: Escape and the frame's close button do nothing, one answer must be chosen.
    box.exec();
    if (box.clickedButton() == deleteButton)
        updateFile.remove();
    return true;
}
