#pragma once
// The organisation data file of a test: the five values, the file written and read back.

#include "model/orgdata.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTest>

namespace orgfile {

inline QStringList globals()
{
    return { orgNameFormat1, orgNameFormat2, orgRegion, orgLocality, orgDirector };
}

inline void setGlobals(const QStringList &values)
{
    orgNameFormat1 = values.value(0);
    orgNameFormat2 = values.value(1);
    orgRegion = values.value(2);
    orgLocality = values.value(3);
    orgDirector = values.value(4);
}

inline void writeOrgFile(const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(orgDataPath).path());
    QFile file(orgDataPath);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

inline QByteArray orgFileBytes()
{
    QFile file(orgDataPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>");
}

inline QByteArray fileFor(const QStringList &values)
{
    return QJsonDocument(
        QJsonObject { { "nameFormat1", values.value(0) }, { "nameFormat2", values.value(1) },
            { "region", values.value(2) }, { "locality", values.value(3) }, { "director", values.value(4) } })
        .toJson();
}

inline const QStringList prior { "p1", "p2", "p3", "p4", "p5" };
inline const QStringList inFile { "Школу №1", "Школе №1", "Тверская область", "г. Тверь",
    "Петров Пётр Петрович" };

// Never the operator's own file: the tests run with XDG_DATA_HOME in their own folder.
inline bool isTestsOwn()
{
    const QString dataHome = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME"));
    return !dataHome.isEmpty() && orgDataPath == dataHome + QStringLiteral("/Tavril/orgData.json");
}

} // namespace orgfile
