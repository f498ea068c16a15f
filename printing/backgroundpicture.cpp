#include "printing/backgroundpicture.h"

#include "model/programfolder.h"

#include <QDebug>
#include <QFileInfo>
#include <QImageReader>

QPixmap loadBackgroundPicture(const QString &storedPath, const QSize &fitInto)
{
    if (storedPath.isEmpty())
        return QPixmap();
    const QString path = appPath(storedPath);
    const QFileInfo info(path);
    if (!info.exists())
        return QPixmap();
    // Opening a FIFO or a device blocks until someone writes to it; a folder is no picture.
    if (!info.isFile()) {
        qDebug().noquote() << QStringLiteral("Background picture is not a regular file: ") + path;
        return QPixmap();
    }
    QImageReader reader(path);
    // The header's size decides before a single pixel is decoded: a small file may claim any size.
    const QSize size = reader.size();
    if (!size.isValid())
        return QPixmap();
    if (size.width() > maximumBackgroundSide || size.height() > maximumBackgroundSide
        || qint64(size.width()) * size.height() * 4 > maximumBackgroundBytes) {
        qDebug().noquote() << QStringLiteral("Background picture too large: %1 x %2 px: %3")
                                  .arg(size.width())
                                  .arg(size.height())
                                  .arg(path);
        return QPixmap();
    }
    const QImage picture = reader.read();
    if (picture.isNull())
        return QPixmap();
    return QPixmap::fromImage(picture.scaled(fitInto, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}
