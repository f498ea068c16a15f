// The widget-free helpers of the program folder and of blank measures.

#include "model/programfolder.h"
#include "model/units.h"

#include <QCoreApplication>
#include <QTest>

class ProgramFolderTest : public QObject
{
    Q_OBJECT

private slots:
    void mmToPx_data();
    void mmToPx();
    void appPathAppendsUnchanged();
};

void ProgramFolderTest::mmToPx_data()
{
    QTest::addColumn<int>("mm");
    QTest::addColumn<int>("px");
    // At 3.7795 pixels per millimetre the fraction is cut, not rounded: 210 gives 793.7 and so
    // 793, and -1 gives -3.78 and so -3.
    QTest::newRow("10 truncates 37.795") << 10 << 37;
    QTest::newRow("297") << 297 << 1122;
    QTest::newRow("210") << 210 << 793;
    QTest::newRow("148") << 148 << 559;
    QTest::newRow("negative toward zero") << -1 << -3;
    QTest::newRow("zero") << 0 << 0;
}

void ProgramFolderTest::mmToPx()
{
    QFETCH(int, mm);
    QFETCH(int, px);
    // The leading :: is needed because the test method of the same name hides the function.
    QCOMPARE(::mmToPx(mm), px);
}

void ProgramFolderTest::appPathAppendsUnchanged()
{
    const QString dir = QCoreApplication::applicationDirPath();
    // A slash and the text are appended as they are, with no cleaning of dots or double slashes,
    // so even an absolute path ends up below the program folder.
    QCOMPARE(appPath(QStringLiteral("images/a.png")), dir + QStringLiteral("/images/a.png"));
    QCOMPARE(appPath(QStringLiteral("../x/./y")), dir + QStringLiteral("/../x/./y"));
    QCOMPARE(appPath(QStringLiteral("/abs/p.png")), dir + QStringLiteral("//abs/p.png"));
}

QTEST_GUILESS_MAIN(ProgramFolderTest)
#include "tst_programfolder.moc"
