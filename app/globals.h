#pragma once
// Program-wide state shared by every window.

#include <QMap>
#include <QString>

class DataBase;

extern QString orgDataPath;
extern DataBase dataBase;
extern QMap<int, QString> formNames;
extern QString baseStyleSheet;
extern const QMap<int, QString> fieldTypeNames;
extern QString orgNameFormat1;
extern QString orgNameFormat2;
extern QString orgRegion;
extern QString orgLocality;
extern QString orgDirector;

// The program's version, printed by "--v" and shown in the main window's title.
inline constexpr char tavrilVersion[] = "1.1.1.1";
