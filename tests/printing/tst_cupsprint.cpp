// Printing through a real print queue: a CUPS daemon of the test's own with the cups-pdf
// printer, whose default paper (Letter) is not the blank's. "Печать" runs the print dialog,
// which resets the page to the queue's default; the blank's page must still come out.

#include "previewfixture.h"
#include "printoracle.h"

#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPrintDialog>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace testsupport;
using namespace previewfixture;
using namespace printoracle;

namespace {

// The print dialog, answered by printing to that queue; chosen is what its printer list showed.
void expectPrintDialog(ModalDriver &driver, const QString &queue, QString *chosen)
{
    driver.expect<QPrintDialog>([queue, chosen](QPrintDialog *print) {
        auto *printers = child<QComboBox>(print, "printers");
        printers->setCurrentIndex(printers->findText(queue));
        *chosen = printers->currentText();
        QMetaObject::invokeMethod(print, "accept", Qt::QueuedConnection);
    });
}

} // namespace

class CupsPrintTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init() { QVERIFY(createProgramFolder()); }
    void cleanup() { removeProgramFolder(); }

    void printThroughQueue_data();
    void printThroughQueue();
    void refusedJobIsReported_data();
    void refusedJobIsReported();

private:
    bool writeFile(const QString &path, const QByteArray &text);
    bool lp(const QString &program, const QStringList &arguments, QByteArray *output = nullptr);

    QTemporaryDir dir;
    QString queue;
    QString outDir;
    QString queueConfig;
    QProcess cupsd;
    QString error;
};

bool CupsPrintTest::writeFile(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

bool CupsPrintTest::lp(const QString &program, const QStringList &arguments, QByteArray *output)
{
    return runTool(program, arguments, output, &error, 30000);
}

void CupsPrintTest::initTestCase()
{
    // cupsd runs its backends as root and cups-pdf reads its settings from /etc/cups: the test
    // needs root, and the packages the install script brings. Missing either is a failure.
    QVERIFY2(geteuid() == 0, "the print queue test starts its own CUPS daemon and must run as root");
    for (const char *path : { "/usr/sbin/cupsd", "/usr/sbin/lpadmin", "/usr/bin/lpstat",
             "/usr/lib/cups/backend/cups-pdf", "/usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd" })
        QVERIFY2(QFile::exists(QLatin1String(path)),
            qPrintable(QStringLiteral("%1 is missing; scripts/install-deps.sh installs it").arg(path)));
    QVERIFY(dir.isValid());

    // Filters run as the unprivileged user "lp": every folder must be open to it.
    const QString root = dir.path();
    for (const char *sub : { "conf", "conf/ppd", "spool", "spool/tmp", "cache", "state", "log", "out" })
        QVERIFY(QDir(root).mkpath(QLatin1String(sub)));
    QVERIFY(QProcess::execute("chmod", { "-R", "a+rx", root }) == 0);
    QVERIFY(QProcess::execute("chmod", { "1777", root + "/spool/tmp" }) == 0);
    outDir = root + "/out";
    const QString socket = root + "/cups.sock";

    QVERIFY(writeFile(root + "/conf/cupsd.conf",
        QStringLiteral("Listen %1\nLogLevel warn\nWebInterface No\nBrowsing Off\n"
                       "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                       "<Location /admin>\n  Order allow,deny\n  Allow all\n</Location>\n")
            .arg(socket)
            .toUtf8()));
    QVERIFY(writeFile(root + "/conf/cups-files.conf",
        QStringLiteral("ServerRoot %1/conf\nRequestRoot %1/spool\nTempDir %1/spool/tmp\nCacheDir %1/cache\n"
                       "StateDir %1/state\nErrorLog %1/log/error_log\nAccessLog %1/log/access_log\n"
                       "PageLog %1/log/page_log\nSystemGroup root\n")
            .arg(root)
            .toUtf8()));

    // cups-pdf reads /etc/cups/cups-pdf-<name>.conf for the URI cups-pdf:/<name>; a queue of
    // our own leaves the machine's cups-pdf.conf alone.
    queue = QStringLiteral("tavril_test_%1").arg(QCoreApplication::applicationPid());
    queueConfig = QStringLiteral("/etc/cups/cups-pdf-%1.conf").arg(queue);
    QVERIFY(writeFile(queueConfig,
        QStringLiteral("Out %1\nAnonDirName %1\nLabel 0\nUserUMask 0022\nGrp root\n").arg(outDir).toUtf8()));

    qputenv("CUPS_SERVER", socket.toLocal8Bit());
    cupsd.setProcessChannelMode(QProcess::ForwardedChannels);
    cupsd.start(
        "/usr/sbin/cupsd", { "-f", "-c", root + "/conf/cupsd.conf", "-s", root + "/conf/cups-files.conf" });
    QVERIFY2(cupsd.waitForStarted(10000), qPrintable(cupsd.errorString()));

    QElapsedTimer waited;
    waited.start();
    QByteArray status;
    while (waited.elapsed() < 30000) {
        if (lp("lpstat", { "-r" }, &status) && status.contains("scheduler is running"))
            break;
        QTest::qWait(200);
    }
    QVERIFY2(status.contains("scheduler is running"), qPrintable(error));
    QVERIFY2(lp("lpadmin",
                 { "-p", queue, "-E", "-v", "cups-pdf:/" + queue, "-m", "lsb/usr/cups-pdf/CUPS-PDF_opt.ppd",
                     "-o", "PageSize=Letter" }),
        qPrintable(error));
}

void CupsPrintTest::cleanupTestCase()
{
    if (cupsd.state() != QProcess::NotRunning) {
        cupsd.terminate();
        if (!cupsd.waitForFinished(15000))
            cupsd.kill();
        cupsd.waitForFinished(5000);
    }
    if (!queueConfig.isEmpty())
        QFile::remove(queueConfig);
}

void CupsPrintTest::printThroughQueue_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("orientation");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<QSizeF>("sheetMm");
    QTest::newRow("A5") << 1 << 1 << 148 << 210 << QSizeF(148, 210);
    QTest::newRow("custom 100 x 150") << 42 << 1 << 100 << 150 << QSizeF(100, 150);
    // A printer takes a landscape job as a portrait sheet with the content turned.
    QTest::newRow("A4 landscape") << 0 << 0 << 297 << 210 << QSizeF(210, 297);
}

void CupsPrintTest::printThroughQueue()
{
    QFETCH(int, format);
    QFETCH(int, orientation);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QSizeF, sheetMm);
    for (const QString &old : QDir(outDir).entryList(QDir::Files))
        QFile::remove(outDir + '/' + old);

    insertBlank({ { "FORM_ID", 1 }, { "PAPER_FORMAT", format }, { "PAPER_ORIENTATION", orientation },
        { "SIZE_WIDTH", width }, { "SIZE_HEIGHT", height },
        { "CONTENT",
            layout({ qrItem("#FNAME #LNAME", 100, 100), textItem("#LNAME", 100, 250, 300, 40) }) } });
    const int id = insertDoc({ { "LNAME", "Иванов" }, { "FNAME", "Иван" }, { "DOC_TYPE", 1 } });

    ModalDriver driver;
    QString chosen;
    const int result = runPreview(
        id,
        [&](PrinPreviewDialog *dialog) {
            expectPrintDialog(driver, queue, &chosen);
            child<QPushButton>(dialog, "buttonPrint")->click();
        },
        &driver);
    QVERIFY(driver.allHandled());
    QVERIFY2(driver.unexpected().isEmpty(), qPrintable(driver.unexpected().join(';')));
    QCOMPARE(chosen, queue);
    QCOMPARE(result, int(QDialog::Accepted));

    // The job is done when the queue is empty and cups-pdf has written the file.
    QElapsedTimer waited;
    waited.start();
    QStringList pdfs;
    QByteArray jobs = "pending";
    while (waited.elapsed() < 60000) {
        pdfs = QDir(outDir).entryList({ "*.pdf" }, QDir::Files);
        if (lp("lpstat", { "-o", queue }, &jobs) && jobs.trimmed().isEmpty() && !pdfs.isEmpty())
            break;
        QTest::qWait(250);
    }
    QVERIFY2(!pdfs.isEmpty(), qPrintable("no PDF from cups-pdf; queue: " + QString::fromUtf8(jobs)));
    QVERIFY2(jobs.trimmed().isEmpty(), jobs.constData());
    const QString pdf = outDir + '/' + pdfs.first();

    PdfInfo info;
    QVERIFY2(pdfInfo(pdf, &info, &error), qPrintable(error));
    QCOMPARE(info.pages, 1);
    QSizeF sheet = info.pageSize * mmPerPoint;
    if (info.rotation % 180)
        sheet.transpose();
    // The queue's PPD lists its papers in whole points (A5 as 421 x 595): two points of slack.
    const double slack = 2 * mmPerPoint;
    QVERIFY2(qAbs(sheet.width() - sheetMm.width()) < slack && qAbs(sheet.height() - sheetMm.height()) < slack,
        qPrintable(QStringLiteral("sheet %1 x %2 mm, rotation %3")
                       .arg(sheet.width())
                       .arg(sheet.height())
                       .arg(info.rotation)));

    QString imageFile;
    const QImage page = renderPage(pdf, 600, &imageFile, &error);
    QVERIFY2(!page.isNull(), qPrintable(error));
    QCOMPARE(zbarimgDecode(imageFile, &error), QList<QByteArray>({ QStringLiteral("Иван Иванов").toUtf8() }));
}

void CupsPrintTest::refusedJobIsReported_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QStringList>("refusal"); // lpadmin options that make the queue refuse
    QTest::addColumn<QString>("reason"); // part of the box's text
    // Asked before painting: the queue says it takes no jobs.
    QTest::newRow("queue rejects jobs") << "rejecting" << QStringList() << "не принимает задания";
    // The queue takes jobs, but not this user's: only CUPS's answer to the job itself tells.
    QTest::newRow("user may not print")
        << "denied" << QStringList({ "-u", "allow:nobody" }) << "не принял задание";
}

// A queue that refuses the job must not look like a finished print: the operator is told why,
// the preview stays open, and no job reaches the queue.
void CupsPrintTest::refusedJobIsReported()
{
    QFETCH(QString, suffix);
    QFETCH(QStringList, refusal);
    QFETCH(QString, reason);
    const QString refusing = queue + '_' + suffix;
    // Its jobs would go where the working queue's go.
    QVERIFY2(lp("lpadmin",
                 QStringList { "-p", refusing, "-E", "-v", "cups-pdf:/" + queue, "-m",
                     "lsb/usr/cups-pdf/CUPS-PDF_opt.ppd" }
                     + refusal),
        qPrintable(error));
    if (refusal.isEmpty())
        QVERIFY2(lp("cupsreject", { refusing }), qPrintable(error));
    for (const QString &old : QDir(outDir).entryList(QDir::Files))
        QFile::remove(outDir + '/' + old);

    insertBlank({ { "FORM_ID", 1 }, { "PAPER_FORMAT", 1 }, { "PAPER_ORIENTATION", 1 }, { "SIZE_WIDTH", 148 },
        { "SIZE_HEIGHT", 210 }, { "CONTENT", layout({ qrItem("#FNAME #LNAME", 100, 100) }) } });
    const int id = insertDoc({ { "LNAME", "Иванов" }, { "FNAME", "Иван" }, { "DOC_TYPE", 1 } });

    ModalDriver driver;
    QString chosen, title, text;
    bool openAfter = false;
    const int result = runPreview(
        id,
        [&](PrinPreviewDialog *dialog) {
            expectPrintDialog(driver, refusing, &chosen);
            driver.expectMessageBox(&title, &text);
            child<QPushButton>(dialog, "buttonPrint")->click();
            openAfter = dialog->isVisible();
        },
        &driver);
    QVERIFY2(driver.allHandled(), qPrintable(driver.unexpected().join(';') + driver.wrongClass().join(';')));
    QCOMPARE(chosen, refusing);
    QCOMPARE(title, QStringLiteral("Ошибка"));
    QVERIFY2(text.startsWith(QStringLiteral("Печать не выполнена. ")) && text.contains(reason)
            && text.contains(refusing),
        qPrintable(text));
    QVERIFY(openAfter);
    QCOMPARE(result, int(QDialog::Rejected));

    // The queue never held a job, and nothing came out of cups-pdf.
    QByteArray jobs;
    QVERIFY2(lp("lpstat", { "-W", "all", "-o", refusing }, &jobs), qPrintable(error));
    QVERIFY2(jobs.trimmed().isEmpty(), jobs.constData());
    QVERIFY(QDir(outDir).entryList({ "*.pdf" }, QDir::Files).isEmpty());
}

QTEST_MAIN(CupsPrintTest)
#include "tst_cupsprint.moc"
