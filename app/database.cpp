#include "app/database.h"

#include "model/programfolder.h"

#include <QDebug>
#include <QFileInfo>
#include <QSqlError>

DataBase::DataBase(QObject *parent)
    : QObject(parent)
{ }

DataBase::~DataBase() = default;

bool DataBase::openDataBase()
{
    const QString path = appPath(QStringLiteral("docs.db"));
    // The file ships with all its tables; opening a missing one would create an empty file.
    if (!QFileInfo::exists(path)) {
        qDebug() << "Database not found!";
        return false;
    }
    // Replacing the default connection: drop our own handle first so the old one can go.
    db = QSqlDatabase();
    if (QSqlDatabase::contains(QLatin1String(QSqlDatabase::defaultConnection)))
        QSqlDatabase::removeDatabase(QLatin1String(QSqlDatabase::defaultConnection));
    db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
    db.setHostName(QStringLiteral("Tavril"));
    db.setDatabaseName(path);
    if (!db.open()) {
        qDebug().noquote() << db.lastError().text();
        return false;
    }
    return true;
}

void DataBase::closeDataBase()
{
    db.close();
}
