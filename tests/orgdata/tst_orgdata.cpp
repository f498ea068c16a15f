// The organisation's details: the file, its loading and saving, and the dialog that edits them.

#include "app/globals.h"
#include "app/helpers.h"
#include "model/orgdata.h"
#include "model/programfolder.h"
#include "register/changeorgdatadlg.h"
#include "register/mainwindow.h"
#include "testsupport.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace testsupport;

namespace {

QStringList globals()
{
    return { orgNameFormat1, orgNameFormat2, orgRegion, orgLocality, orgDirector };
}

void setGlobals(const QStringList &values)
{
    orgNameFormat1 = values.value(0);
    orgNameFormat2 = values.value(1);
    orgRegion = values.value(2);
    orgLocality = values.value(3);
    orgDirector = values.value(4);
}

void writeOrgFile(const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(orgDataPath).path());
    QFile file(orgDataPath);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray orgFileBytes()
{
    QFile file(orgDataPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>");
}

QByteArray fileFor(const QStringList &values)
{
    return QJsonDocument(
        QJsonObject { { "nameFormat1", values.value(0) }, { "nameFormat2", values.value(1) },
            { "region", values.value(2) }, { "locality", values.value(3) }, { "director", values.value(4) } })
        .toJson();
}

QStringList shown(ChangeOrgDataDlg *dialog)
{
    auto text
        = [dialog](const char *name) { return dialog->findChild<QLineEdit *>(QLatin1String(name))->text(); };
    auto plain = [dialog](const char *name) {
        return dialog->findChild<QPlainTextEdit *>(QLatin1String(name))->toPlainText();
    };
    return { plain("textEditOrgName1"), plain("textEditOrgName2"), text("lineEditOrgRegion"),
        text("lineEditOrgLocality"), text("lineEditOrgDirector") };
}

const QStringList prior { "p1", "p2", "p3", "p4", "p5" };
const QStringList inFile { "Школу №1", "Школе №1", "Тверская область", "г. Тверь", "Петров Пётр Петрович" };

} // namespace

class OrgDataTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init() { QDir(QFileInfo(orgDataPath).path()).removeRecursively(); }

    void load_data();
    void load();
    void saveCreatesFolderAndWritesIndented();
    void dialogWidgets();
    void dialogReloadsAndSaves();
    void dialogDiscardsEdits_data();
    void dialogDiscardsEdits();
};

void OrgDataTest::initTestCase()
{
    // Never the operator's own file.
    const QString dataHome = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME"));
    QVERIFY2(!dataHome.isEmpty() && orgDataPath == dataHome + QStringLiteral("/Tavril/orgData.json"),
        qPrintable(orgDataPath));
    loadBaseStyle();
}

void OrgDataTest::load_data()
{
    QTest::addColumn<QByteArray>("file"); // "<none>": no file, "<dir>": a folder in its place
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QStringList>("values");
    QTest::newRow("no file") << QByteArray("<none>") << false << prior;
    QTest::newRow("all keys") << fileFor(inFile) << true << inFile;
    QTest::newRow("only director") << QByteArray(R"({"director":"Иванов И. И."})") << true
                                   << QStringList { "", "", "", "", "Иванов И. И." };
    QTest::newRow("any order, number is no text")
        << QByteArray(R"({"region":5,"locality":"L","director":"D","nameFormat2":"N2","nameFormat1":"N1"})")
        << true << QStringList { "N1", "N2", "", "L", "D" };
    QTest::newRow("not json") << QByteArray("{director") << true << QStringList { "", "", "", "", "" };
    QTest::newRow("not an object") << QByteArray(R"(["director"])") << true
                                   << QStringList { "", "", "", "", "" };
    QTest::newRow("unreadable") << QByteArray("<dir>") << true << prior;
}

void OrgDataTest::load()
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

void OrgDataTest::saveCreatesFolderAndWritesIndented()
{
    QVERIFY(!QFileInfo::exists(QFileInfo(orgDataPath).path()));
    setGlobals({ "ООО \"Ромашка\"", "ООО «Ромашке»", "  Тверская", "г. Тверь ", "Петров Пётр Петрович" });
    saveOrgData();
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
    setGlobals(prior);
    QVERIFY(loadOrgData());
    QCOMPARE(globals(), saved);
}

void OrgDataTest::dialogWidgets()
{
    ChangeOrgDataDlg dialog;
    QCOMPARE(dialog.objectName(), QStringLiteral("ChangeOrgDataDlg"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Смена данных"));
    QCOMPARE(dialog.size(), QSize(745, 422));
    QVERIFY(!(dialog.windowFlags() & Qt::WindowContextHelpButtonHint));
    QVERIFY(dialog.styleSheet().startsWith(baseStyleSheet + QStringLiteral("\r\n")));

    const QString placeTip = QStringLiteral("Наименование места нахождения организации (поселок (село, "
                                            "деревня)), район, область (республика, край).\n"
                                            "Заполняется в случае, если полное наименование организации не "
                                            "содержит информацию о местонахождении.");
    const QList<QPair<const char *, QString>> labels {
        { "label_2", "Название организации в винительном падеже (кого/что?) " },
        { "label_3", "Название организации в предложном падеже (о ком/о чём?) " },
        { "label_17", "Населённый пункт " },
        { "label_4", "Регион " },
        { "label_6", "ФИО Руководителя организации (Фамилия Имя Отчество полностью) " },
    };
    for (const auto &label : labels)
        QCOMPARE(dialog.findChild<QLabel *>(QLatin1String(label.first))->text(), label.second);
    const QList<QPair<const char *, QString>> tips {
        { "textEditOrgName1",
            "Полное официальное наименование организации в соответствии с уставом (в винительном падеже)" },
        { "textEditOrgName2",
            "Полное официальное наименование организации в соответствии с уставом (в предложном падеже)" },
        { "lineEditOrgLocality", placeTip },
        { "lineEditOrgRegion", placeTip },
        { "lineEditOrgDirector", "Руководитель организации. (Формат: Фамилия Имя Отчество)" },
    };
    for (const auto &tip : tips)
        QCOMPARE(dialog.findChild<QWidget *>(QLatin1String(tip.first))->toolTip(), tip.second);
    for (const char *name : { "lineEditOrgRegion", "lineEditOrgLocality", "lineEditOrgDirector" }) {
        auto *edit = dialog.findChild<QLineEdit *>(QLatin1String(name));
        QCOMPARE(edit->maxLength(), 500);
        QCOMPARE(edit->minimumHeight(), 30);
    }
    for (const char *name : { "textEditOrgName1", "textEditOrgName2" }) {
        auto *edit = dialog.findChild<QPlainTextEdit *>(QLatin1String(name));
        QCOMPARE(edit->maximumHeight(), 50);
        QCOMPARE(edit->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    }
    auto *save = dialog.findChild<QPushButton *>(QStringLiteral("saveButton"));
    auto *close = dialog.findChild<QToolButton *>(QStringLiteral("closeButton"));
    QCOMPARE(save->text(), QStringLiteral("СОХРАНИТЬ"));
    QCOMPARE(close->text(), QStringLiteral("ЗАКРЫТЬ"));
    QCOMPARE(save->property("btnRole1").toString(), QStringLiteral("accept"));
    QCOMPARE(close->property("btnRole1").toString(), QStringLiteral("cancel"));
    QCOMPARE(close->toolButtonStyle(), Qt::ToolButtonTextOnly);
    QCOMPARE(save->focusPolicy(), Qt::ClickFocus);
    QCOMPARE(close->focusPolicy(), Qt::ClickFocus);
}

void OrgDataTest::dialogReloadsAndSaves()
{
    QVERIFY(createProgramFolder());
    writeOrgFile(fileFor(inFile));
    setGlobals(prior);
    MainWindow w;
    QStringList seen;
    ModalDriver driver;
    driver.expect<ChangeOrgDataDlg>([&seen](ChangeOrgDataDlg *dialog) {
        seen = shown(dialog);
        dialog->findChild<QPlainTextEdit *>(QStringLiteral("textEditOrgName1"))
            ->setPlainText(QStringLiteral("  ООО\n  «Ромашка»\t и   К  \n"));
        dialog->findChild<QPlainTextEdit *>(QStringLiteral("textEditOrgName2"))
            ->setPlainText(QStringLiteral("a\n\nb"));
        dialog->findChild<QLineEdit *>(QStringLiteral("lineEditOrgRegion"))
            ->setText(QStringLiteral("  Регион"));
        dialog->findChild<QLineEdit *>(QStringLiteral("lineEditOrgLocality"))
            ->setText(QStringLiteral("Пункт "));
        dialog->findChild<QLineEdit *>(QStringLiteral("lineEditOrgDirector"))
            ->setText(QStringLiteral("Сидоров С С"));
        dialog->findChild<QPushButton *>(QStringLiteral("saveButton"))->click();
    });
    w.findChild<QAction *>(QStringLiteral("menuAction_LocalChangeOrgData"))->trigger();
    QVERIFY(driver.allHandled());
    QVERIFY(driver.unexpected().isEmpty());
    QCOMPARE(seen, inFile);
    const QStringList saved { "ООО «Ромашка» и К", "a b", "  Регион", "Пункт ", "Сидоров С С" };
    QCOMPARE(globals(), saved);
    QCOMPARE(orgFileBytes(), fileFor(saved));
    removeProgramFolder();
}

void OrgDataTest::dialogDiscardsEdits_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("close button") << "button";
    QTest::newRow("escape") << "escape";
    QTest::newRow("window closed") << "close";
}

// Opening the dialog makes the file's values current, even when it is then closed without saving.
void OrgDataTest::dialogDiscardsEdits()
{
    QFETCH(QString, how);
    writeOrgFile(fileFor(inFile));
    setGlobals(prior);
    QWidget parent;
    ChangeOrgDataDlg dialog(&parent);
    QCOMPARE(shown(&dialog), inFile);
    ModalDriver driver;
    driver.expect<ChangeOrgDataDlg>([how](ChangeOrgDataDlg *d) {
        d->findChild<QPlainTextEdit *>(QStringLiteral("textEditOrgName1"))
            ->setPlainText(QStringLiteral("другое"));
        d->findChild<QLineEdit *>(QStringLiteral("lineEditOrgDirector"))->setText(QStringLiteral("другой"));
        if (how == QLatin1String("button"))
            d->findChild<QToolButton *>(QStringLiteral("closeButton"))->click();
        else if (how == QLatin1String("escape"))
            QTest::keyClick(d, Qt::Key_Escape);
        else
            d->close();
    });
    QCOMPARE(dialog.exec(), int(QDialog::Rejected));
    QVERIFY(driver.allHandled());
    QCOMPARE(globals(), inFile);
    QCOMPARE(orgFileBytes(), fileFor(inFile));
}

QTEST_MAIN(OrgDataTest)
#include "tst_orgdata.moc"
