// The one loader of blank backgrounds: what it refuses to open or to decode, and that a real
// scan still loads.

#include "fifowatch.h"
#include "model/programfolder.h"
#include "printing/backgroundpicture.h"
#include "testsupport.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QTest>
#include <memory>

using namespace testsupport;

namespace {

quint32 crc32(const QByteArray &bytes)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : bytes) {
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A PNG whose header claims this size, with a row of pixel data at most: what a reader that trusts
// the header would allocate is all that matters here.
bool writePngHeader(const QString &path, const QSize &size)
{
    QByteArray header;
    QDataStream out(&header, QIODevice::WriteOnly);
    out << quint32(size.width()) << quint32(size.height()) << quint8(8) << quint8(2) << quint8(0) << quint8(0)
        << quint8(0);
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    auto chunk = [&png](const QByteArray &type, const QByteArray &data) {
        QByteArray bytes;
        QDataStream s(&bytes, QIODevice::WriteOnly);
        s << quint32(data.size());
        bytes += type + data;
        QDataStream c(&bytes, QIODevice::Append);
        c << crc32(type + data);
        png += bytes;
    };
    chunk("IHDR", header);
    // The header is read up to the first data chunk.
    chunk("IDAT", qCompress(QByteArray(1, '\0')).mid(4));
    chunk("IEND", QByteArray());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(png) == png.size();
}

} // namespace

class BackgroundPictureTest : public QObject
{
    Q_OBJECT

private slots:
    void init() { QVERIFY(createProgramFolder()); }
    void cleanup() { removeProgramFolder(); }

    void load_data();
    void load();
};

void BackgroundPictureTest::load_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QSize>("pictureSize"); // of a picture or of a header-only PNG
    QTest::addColumn<bool>("loads"); // fitted into 1122 x 793
    QTest::addColumn<QString>("logged"); // the start of the debug line; empty when none
    QTest::newRow("picture") << "picture" << QSize(400, 300) << true << QString();
    // 297 x 420 mm at 600 dpi.
    QTest::newRow("600-dpi A3 scan") << "picture" << QSize(7016, 9921) << true << QString();
    QTest::newRow("30,000 px a side")
        << "header" << QSize(30000, 30000) << false << "Background picture too large: 30000 x 30000 px";
    QTest::newRow("one side over 20,000 px")
        << "header" << QSize(20001, 10) << false << "Background picture too large: 20001 x 10 px";
    // 19,000 x 6,000 px is 456 MB at four bytes a pixel.
    QTest::newRow("over 400 MB decoded")
        << "header" << QSize(19000, 6000) << false << "Background picture too large: 19000 x 6000 px";
    QTest::newRow("FIFO") << "fifo" << QSize() << false << "Background picture is not a regular file";
    QTest::newRow("folder") << "folder" << QSize() << false << "Background picture is not a regular file";
    QTest::newRow("device") << "device" << QSize() << false << "Background picture is not a regular file";
    QTest::newRow("missing") << "missing" << QSize() << false << QString();
    QTest::newRow("empty path") << "empty" << QSize() << false << QString();
}

void BackgroundPictureTest::load()
{
    QFETCH(QString, kind);
    QFETCH(QSize, pictureSize);
    QFETCH(bool, loads);
    QFETCH(QString, logged);
    QString stored = QStringLiteral("blanks/back.png");
    const QString path = appPath(stored);
    std::unique_ptr<FifoWatch> fifo;
    if (kind == QLatin1String("picture")) {
        QImage picture(pictureSize, QImage::Format_Grayscale8);
        picture.fill(255);
        QVERIFY(picture.save(path));
    } else if (kind == QLatin1String("header")) {
        QVERIFY(writePngHeader(path, pictureSize));
    } else if (kind == QLatin1String("fifo")) {
        fifo.reset(new FifoWatch(path));
        QVERIFY(fifo->isCreated());
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(path));
    } else if (kind == QLatin1String("device")) {
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
    } else if (kind == QLatin1String("empty")) {
        stored.clear();
    }

    LogCapture log;
    const QPixmap picture = loadBackgroundPicture(stored, QSize(1122, 793));
    QCOMPARE(picture.size(), loads ? pictureSize.scaled(QSize(1122, 793), Qt::KeepAspectRatio) : QSize(0, 0));
    const QStringList lines = log.lines();
    if (logged.isEmpty())
        QVERIFY2(lines.isEmpty(), qPrintable(lines.join('\n')));
    else
        QVERIFY2(lines.size() == 1 && lines.first().startsWith(logged), qPrintable(lines.join('\n')));
    if (fifo)
        QVERIFY(!fifo->readerBlocked());
}

QTEST_MAIN(BackgroundPictureTest)
#include "tst_backgroundpicture.moc"
