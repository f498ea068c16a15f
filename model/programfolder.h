#pragma once
// Paths inside the program folder (the folder the executable lies in).

#include <QString>

QString appPath(const QString &relativePath);
