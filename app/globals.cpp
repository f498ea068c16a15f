/*
 * Defines the program-wide objects; only the field type names, keyed by number 0 to 5, start out
 * filled.
 */
#include "app/globals.h"

#include "app/database.h"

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
