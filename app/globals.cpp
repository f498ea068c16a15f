#include "globals.h"

#include "database.h"

#include <QStandardPaths>

// No application name is known yet, so this is the bare per-user data folder.
QString orgDataPath = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)
    + QStringLiteral("/Tavril") + QStringLiteral("/orgData.json");
DataBase dataBase;
QMap<int, QString> formNames;
QString baseStyleSheet;
const QMap<int, QString> fieldTypeNames = {
    { 0, QStringLiteral("Строка") },
    { 1, QStringLiteral("Список") },
    { 2, QStringLiteral("Счетчик") },
    { 3, QStringLiteral("Дата") },
    { 4, QStringLiteral("Таблица") },
    { 5, QStringLiteral("Текст") },
};
QString orgNameFormat1;
QString orgNameFormat2;
QString orgRegion;
QString orgLocality;
QString orgDirector;
