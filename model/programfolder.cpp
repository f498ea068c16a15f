/*
 * Builds paths under the executable's folder; needs a live QCoreApplication.
 */
#include "model/programfolder.h"

#include <QCoreApplication>

QString appPath(const QString &relativePath)
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + relativePath;
}
