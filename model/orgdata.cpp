#include "model/orgdata.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>

// No application name is known yet, so this is the bare per-user data folder.
QString orgDataPath = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)
    + QStringLiteral("/Tavril") + QStringLiteral("/orgData.json");
QString orgNameFormat1;
QString orgNameFormat2;
QString orgRegion;
QString orgLocality;
QString orgDirector;

bool loadOrgData()
{
    if (!QFileInfo::exists(orgDataPath))
        return false;
    QFile file(orgDataPath);
    if (!file.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = file.readAll();
    file.close();
    const QJsonObject object = QJsonDocument::fromJson(text).object();
    orgNameFormat1 = object.value(QStringLiteral("nameFormat1")).toString();
    orgNameFormat2 = object.value(QStringLiteral("nameFormat2")).toString();
    orgRegion = object.value(QStringLiteral("region")).toString();
    orgLocality = object.value(QStringLiteral("locality")).toString();
    orgDirector = object.value(QStringLiteral("director")).toString();
    return true;
}

bool saveOrgData(QString *error)
{
    const QJsonObject object { { QStringLiteral("nameFormat1"), orgNameFormat1 },
        { QStringLiteral("nameFormat2"), orgNameFormat2 }, { QStringLiteral("region"), orgRegion },
        { QStringLiteral("locality"), orgLocality }, { QStringLiteral("director"), orgDirector } };
    // On a fresh machine the folder does not exist yet; without it the first save would be lost.
    QDir().mkpath(QFileInfo(orgDataPath).path());
    // Written beside the file and renamed over it, so an interrupted save never leaves it half-written.
    QSaveFile file(orgDataPath);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QJsonDocument(object).toJson(QJsonDocument::Indented));
        if (file.commit())
            return true;
    }
    if (error)
        *error = file.errorString();
    return false;
}
