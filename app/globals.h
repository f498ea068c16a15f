#pragma once
// Program-wide state shared by every window.

#include <QMap>
#include <QString>

class DataBase;

extern DataBase dataBase;
extern QMap<int, QString> formNames;
extern QString baseStyleSheet;
extern const QMap<int, QString> fieldTypeNames;

// The program's version, printed by "--v" and shown in the main window's title.
inline constexpr char tavrilVersion[] = "1.1.1.1";
