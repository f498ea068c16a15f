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
