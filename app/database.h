#pragma once
// The one connection to docs.db in the program folder (Qt's default SQL connection).

#include <QObject>
#include <QSqlDatabase>

class DataBase : public QObject
{
public:
    explicit DataBase(QObject *parent = nullptr);
    ~DataBase() override;

    bool openDataBase();
    void closeDataBase();

private:
    QSqlDatabase db;
};

// True when the file is an SQLite database holding the table docs. The file is only read.
bool isTavrilDatabase(const QString &path);
