// The organisation data file: loading into the five values and saving them.

#include "model/orgdata.h"
#include "orgfile.h"

#include <QTest>

using namespace orgfile;

// Deletes files at the path in orgDataPath, so initTestCase() first requires isTestsOwn(); if that
// fails, Qt Test runs none of the tests and init() removes nothing. init() takes away the file's
// whole parent folder before each test and data row, so a test that needs a file has to create it.
class OrgDataFileTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY2(isTestsOwn(), qPrintable(orgDataPath)); }
    void init() { QDir(QFileInfo(orgDataPath).path()).removeRecursively(); }

    void load_data();
    void load();
    void saveCreatesFolderAndWritesIndented();
};

void OrgDataFileTest::load_data()
{
    QTest::addColumn<QByteArray>("file"); // "<none>": no file, "<dir>": a folder in its place
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QStringList>("values");
    // prior is what load() sets before the call, so getting it back means the five values were
    // left alone.
    QTest::newRow("no file") << QByteArray("<none>") << false << prior;
    QTest::newRow("all keys") << fileFor(inFile) << true << inFile;
    QTest::newRow("only director") << QByteArray(R"({"director":"Иванов И. И."})") << true
                                   << QStringList { "", "", "", "", "Иванов И. И." };
    // The values come in the order nameFormat1, nameFormat2, region, locality, director. region
    // holds the number 5, not a text, and so reads as empty.
    QTest::newRow("any order, number is no text")
        << QByteArray(R"({"region":5,"locality":"L","director":"D","nameFormat2":"N2","nameFormat1":"N1"})")
        << true << QStringList { "N1", "N2", "", "L", "D" };
    QTest::newRow("not json") << QByteArray("{director") << true << QStringList { "", "", "", "", "" };
    QTest::newRow("not an object") << QByteArray(R"(["director"])") << true
                                   << QStringList { "", "", "", "", "" };
    // A folder at the path exists but cannot be read: loadOrgData() returns true, yet the values
    // stay as they were, whereas unparsable content empties them.
    QTest::newRow("unreadable") << QByteArray("<dir>") << true << prior;
}

void OrgDataFileTest::load()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, exists);
    QFETCH(QStringList, values);
    if (file == "<dir>")
        QVERIFY(QDir().mkpath(orgDataPath));
    else if (file != "<none>")
        writeOrgFile(file);
    setGlobals(prior);
    QCOMPARE(loadOrgData(), exists);
    QCOMPARE(globals(), values);
}

void OrgDataFileTest::saveCreatesFolderAndWritesIndented()
{
    QVERIFY(!QFileInfo::exists(QFileInfo(orgDataPath).path()));
    setGlobals({ "ООО \"Ромашка\"", "ООО «Ромашке»", "  Тверская", "г. Тверь ", "Петров Пётр Петрович" });
    saveOrgData();
    // The keys come out sorted by name, as QJsonObject keeps them, and the blanks around a value
    // are not trimmed.
    QCOMPARE(QString::fromUtf8(orgFileBytes()),
        QStringLiteral("{\n"
                       "    \"director\": \"Петров Пётр Петрович\",\n"
                       "    \"locality\": \"г. Тверь \",\n"
                       "    \"nameFormat1\": \"ООО \\\"Ромашка\\\"\",\n"
                       "    \"nameFormat2\": \"ООО «Ромашке»\",\n"
                       "    \"region\": \"  Тверская\"\n"
                       "}\n"));
    // Nothing but the file itself is left beside it.
    QCOMPARE(
        QDir(QFileInfo(orgDataPath).path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
        QStringList { "orgData.json" });
    const QStringList saved = globals();
    // Overwriting the globals before the reload makes sure that the values compared below come
    // from the file.
    setGlobals(prior);
    QVERIFY(loadOrgData());
    QCOMPARE(globals(), saved);
}

QTEST_GUILESS_MAIN(OrgDataFileTest)
#include "tst_orgdata.moc"
