#pragma once
// The background picture of a blank, read from its stored path for the designer, the print
// preview and the blank list alike.

#include <QPixmap>
#include <QSize>
#include <QString>

// The largest picture decoded: a 600-dpi A3 scan fits, a picture whose header claims more does not.
inline constexpr int maximumBackgroundSide = 20000;
inline constexpr qint64 maximumBackgroundBytes = 400LL * 1000 * 1000;

// The picture at BACKGROUND_IMG (relative to the program folder) scaled into that size, keeping
// its aspect ratio, smoothly. Null when the path is empty or names no readable picture; a path
// that is not a regular file and a picture too large to decode are written to the debug log.
QPixmap loadBackgroundPicture(const QString &storedPath, const QSize &fitInto);
