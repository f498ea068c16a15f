// The blank format dialog: its widgets, defaults, setters at the edges of their ranges, the
// paper format names and the stored path of a picked background picture.

#include "app/globals.h"
#include "childwidget.h"
#include "layouts/blankformatdialog.h"
#include "model/programfolder.h"
#include "testsupport.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <functional>

using namespace testsupport;

using Change = std::function<void(BlankFormatDialog &)>;
// Lets QVariant hold a Change, which QFETCH and addColumn need. The macro specialises a Qt
// template, so it has to stand at global scope and not in the unnamed namespace below.
Q_DECLARE_METATYPE(Change)

namespace {

// Everything the blank list reads back, and which entries are chosen.
QVariantMap values(BlankFormatDialog &d)
{
    // The keys must be the same as in defaults, because setters() compares the two maps whole. The
    // combo indexes are read next to the getters since a getter alone can be ambiguous:
    // paperFormat is 0 both for A4 at index 1 and for no chosen entry at index -1.
    return { { "title", d.windowTitle() }, { "blankName", d.blankName() }, { "formId", d.formId() },
        { "formIndex", child<QComboBox>(&d, "comboBoxForm")->currentIndex() },
        { "paperFormat", d.paperFormat() },
        { "formatIndex", child<QComboBox>(&d, "formatCombo")->currentIndex() },
        { "orientation", d.orientation() }, { "pages", d.pages() }, { "fontFamily", d.fontFamily() },
        { "fontSize", d.fontSize() }, { "backgroundImage", d.backgroundImage() },
        { "sizeWidth", d.sizeWidth() }, { "sizeHeight", d.sizeHeight() }, { "offsetX", d.offsetX() },
        { "offsetY", d.offsetY() } };
}

// State of a dialog after setForms() with the ids 11 and 12, which is why formId is 11; a dialog
// without forms has an empty form list. Paper format 42 is the code of the entry at index 0,
// "CustomMM".
const QVariantMap defaults { { "title", QStringLiteral("Добавление бланка") }, { "blankName", QString() },
    { "formId", 11 }, { "formIndex", 0 }, { "paperFormat", 42 }, { "formatIndex", 0 }, { "orientation", 0 },
    { "pages", 1 }, { "fontFamily", QStringLiteral("Times New Roman") }, { "fontSize", 11 },
    { "backgroundImage", QString() }, { "sizeWidth", 297 }, { "sizeHeight", 210 }, { "offsetX", 0 },
    { "offsetY", 0 } };

// Writes a real picture, since the test later loads it again through the stored path. QVERIFY here
// returns from this helper only: a failed save marks the test as failed, but the caller goes on.
void writePicture(const QString &path)
{
    // Saving does not create folders, and the rows use paths some levels deep.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QImage image(4, 3, QImage::Format_RGB32);
    // A new QImage has undefined pixels until it is filled.
    image.fill(Qt::red);
    QVERIFY(image.save(path));
}

} // namespace

class BlankFormatDialogTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each test function and again for each data row, so no row sees files left by
    // another.
    void init() { QVERIFY(createProgramFolder()); }
    void cleanup() { removeProgramFolder(); }

    void widgets();
    void labels_data();
    void labels();
    void paperFormatNames_data();
    void paperFormatNames();
    void setters_data();
    void setters();
    void acceptsAnything();
    void backgroundPicture_data();
    void backgroundPicture();
};

// Checks a dialog straight from its constructor, before any setter or setForms() has run. Widgets
// are looked up by object name, so renaming one in the dialog breaks this test.
void BlankFormatDialogTest::widgets()
{
    BlankFormatDialog d(nullptr);
    QCOMPARE(d.objectName(), QStringLiteral("BlankFormatDialog"));
    QCOMPARE(d.size(), QSize(714, 288));
    // Only the start is compared: the shared sheet and a line break come first, and whatever the
    // dialog adds follows them. In a style sheet the later of two equally specific rules wins, so
    // this order matters.
    QVERIFY(d.styleSheet().startsWith(baseStyleSheet + QStringLiteral("\r\n")));

    auto *name = child<QLineEdit>(&d, "blankNameEdit");
    QCOMPARE(name->placeholderText(), QStringLiteral("Название бланка"));
    QCOMPARE(name->maxLength(), 150);
    auto *background = child<QLineEdit>(&d, "lineEditBG");
    QCOMPARE(background->placeholderText(), QStringLiteral("Выбор фоногово изображения"));
    QCOMPARE(background->maxLength(), 600);
    QCOMPARE(
        child<QComboBox>(&d, "comboBoxForm")->toolTip(), QStringLiteral("Форма к которой относится бланк"));
    QCOMPARE(child<QComboBox>(&d, "comboBoxForm")->count(), 0);
    QCOMPARE(child<QFontComboBox>(&d, "fontComboBox")->toolTip(), QStringLiteral("Шрифт по умолчанию"));

    auto *format = child<QComboBox>(&d, "formatCombo");
    QVERIFY(!format->isEditable());
    QCOMPARE(format->minimumWidth(), 50);
    QCOMPARE(format->count(), 3);
    // Index and code differ for every entry: code 42 is at index 0, code 0 at 1 and code 1 at 2.
    // Code that takes one for the other fails here.
    const QVector<QPair<QString, int>> formats { { "CustomMM", 42 }, { "A4", 0 }, { "A5", 1 } };
    for (int i = 0; i < formats.size(); ++i) {
        QCOMPARE(format->itemText(i), formats[i].first);
        // The type is checked on its own because toInt() would also turn the text "42" into 42.
        QCOMPARE(format->itemData(i).type(), QVariant::Int);
        QCOMPARE(format->itemData(i).toInt(), formats[i].second);
    }
    auto *pages = child<QComboBox>(&d, "pagesCombo");
    QVERIFY(!pages->isEditable());
    // The user cannot change the page count, yet setPages() still works on the disabled box, as
    // the setPages(3) row of setters_data() shows.
    QVERIFY(!pages->isEnabled());
    QStringList pageTexts;
    for (int i = 0; i < pages->count(); ++i)
        pageTexts << pages->itemText(i);
    // The extra parentheses keep the commas in the braces from being taken as further macro
    // arguments.
    QCOMPARE(pageTexts, (QStringList { "1", "2", "3", "4" }));

    auto *landscape = child<QRadioButton>(&d, "landscapeButton");
    auto *portrait = child<QRadioButton>(&d, "portraitButton");
    QCOMPARE(landscape->text(), QStringLiteral("Альбом"));
    QCOMPARE(portrait->text(), QStringLiteral("Портрет"));
    QVERIFY(landscape->isChecked() && !portrait->isChecked());
    // The click must come after the check of the default, as it changes the dialog. Checking one
    // button has to uncheck the other, and portrait reads back as 1.
    portrait->click();
    QVERIFY(!landscape->isChecked());
    QCOMPARE(d.orientation(), 1);

    // One expected spin box. The rows below fill the members by position, so their order here must
    // not change; an empty suffix or tooltip means the widget must have none.
    struct Spin
    {
        const char *name;
        int minimum, maximum, value;
        QString suffix, toolTip;
    };
    // These ranges are the limits that the setter rows run into: a width of 600 ends at 500, a
    // height of -5 at 0 and a font size of 2 at 8.
    const QVector<Spin> spins { { "spinBoxFontSize", 8, 56, 11, QString(), "Размер шрифта (sp)" },
        { "widthSpin", 0, 500, 297, " мм", QString() }, { "heigthSpin", 0, 500, 210, " мм", QString() },
        { "spinBoxOffsetX", -999, 999, 0, " мм", QString() },
        { "spinBoxOffsetY", -999, 999, 0, " мм", QString() } };
    for (const Spin &s : spins) {
        auto *spin = child<QSpinBox>(&d, s.name);
        QCOMPARE(spin->minimum(), s.minimum);
        QCOMPARE(spin->maximum(), s.maximum);
        QCOMPARE(spin->value(), s.value);
        QCOMPARE(spin->suffix(), s.suffix);
        QCOMPARE(spin->toolTip(), s.toolTip);
    }

    auto *select = child<QPushButton>(&d, "buttonSelectBGImg");
    QCOMPARE(select->text(), QStringLiteral("..."));
    QCOMPARE(select->maximumWidth(), 300);
    const QVector<QPair<const char *, QString>> buttons { { "buttonReject", "Отмена" },
        { "buttonAccept", "ОК" } };
    for (const auto &b : buttons)
        QCOMPARE(child<QPushButton>(&d, b.first)->text(), b.second);
    // A dynamic property that was not set reads as an empty text, so a missing role fails the
    // comparison too.
    QCOMPARE(
        child<QPushButton>(&d, "buttonReject")->property("btnRole1").toString(), QStringLiteral("reject"));
    QCOMPARE(
        child<QPushButton>(&d, "buttonAccept")->property("btnRole1").toString(), QStringLiteral("accept"));
}

// The texts are compared exactly: the first two end in a colon, the others do not.
void BlankFormatDialogTest::labels_data()
{
    QTest::addColumn<QString>("widget");
    QTest::addColumn<QString>("label");
    QTest::newRow("name") << "blankNameEdit"
                          << "Название:";
    QTest::newRow("form") << "comboBoxForm"
                          << "Форма:";
    QTest::newRow("format") << "formatCombo"
                            << "Формат";
    QTest::newRow("pages") << "pagesCombo"
                           << "Страницы";
    QTest::newRow("font") << "fontComboBox"
                          << "Шрифт";
    QTest::newRow("background") << "lineEditBG"
                                << "Фон";
    QTest::newRow("width") << "widthSpin"
                           << "Ширина бланка";
    QTest::newRow("height") << "heigthSpin"
                            << "Высота бланка";
    QTest::newRow("offset x") << "spinBoxOffsetX"
                              << "Смещение печати X";
    QTest::newRow("offset y") << "spinBoxOffsetY"
                              << "Смещение печати Y";
}

// Finds a label through its buddy, the widget that gets the focus from the label's shortcut, and
// not through the label's own name.
void BlankFormatDialogTest::labels()
{
    QFETCH(QString, widget);
    QFETCH(QString, label);
    BlankFormatDialog d(nullptr);
    // The temporary byte array lives until the end of this statement, so the pointer is valid for
    // the whole call.
    QWidget *target = child<QWidget>(&d, widget.toLatin1().constData());
    QStringList texts;
    // Gathers every label of the widget instead of stopping at the first. A missing label gives an
    // empty list and a second one gives two texts, and both differ from the single expected entry.
    for (QLabel *l : d.findChildren<QLabel *>()) {
        if (l->buddy() == target)
            texts << l->text();
    }
    QCOMPARE(texts, QStringList { label });
}

// Besides the three known codes, the rows take one below the range, the first after A5 and one
// further on. All of these must give a text and not an empty name.
void BlankFormatDialogTest::paperFormatNames_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("name");
    QTest::newRow("0") << 0 << "A4";
    QTest::newRow("1") << 1 << "A5";
    QTest::newRow("42") << 42 << "CustomMM";
    QTest::newRow("5") << 5 << "Unknown";
    QTest::newRow("-1") << -1 << "Unknown";
    QTest::newRow("2") << 2 << "Unknown";
}

void BlankFormatDialogTest::paperFormatNames()
{
    QFETCH(int, code);
    QFETCH(QString, name);
    QCOMPARE(paperFormatName(code), name);
}

// The lambdas are only stored here; setters() calls each on a dialog of its own. An empty map of
// changes means that the call must leave the dialog as it was.
void BlankFormatDialogTest::setters_data()
{
    QTest::addColumn<Change>("change");
    QTest::addColumn<QVariantMap>("changed"); // what differs from the defaults afterwards

    // The line edit counts QChars and not bytes, so a non-Latin name of 200 letters is also cut to
    // exactly 150.
    const QString longName(200, QChar(0x0439));
    // 7 characters and 700 more make 707; the limit of 600 leaves the folder and 593 letters.
    const QString longPath = QStringLiteral("blanks/") + QString(700, QLatin1Char('p'));
    QTest::newRow("fresh") << Change([](BlankFormatDialog &) {}) << QVariantMap {};
    QTest::newRow("setFormId of the second form") << Change([](BlankFormatDialog &d) { d.setFormId(12); })
                                                  << QVariantMap { { "formId", 12 }, { "formIndex", 1 } };
    // An id that is not in the list clears the choice instead of keeping the old one, and formId
    // then gives an invalid QVariant, not 0.
    QTest::newRow("setFormId of a missing form")
        << Change([](BlankFormatDialog &d) { d.setFormId(99); })
        << QVariantMap { { "formId", QVariant() }, { "formIndex", -1 } };
    QTest::newRow("setPaperFormat(1)") << Change([](BlankFormatDialog &d) { d.setPaperFormat(1); })
                                       << QVariantMap { { "paperFormat", 1 }, { "formatIndex", 2 } };
    // No entry has the code 7, so nothing is chosen and the code reads back as 0, the same as A4.
    // Only the index of -1 tells the two apart.
    QTest::newRow("setPaperFormat(7)") << Change([](BlankFormatDialog &d) { d.setPaperFormat(7); })
                                       << QVariantMap { { "paperFormat", 0 }, { "formatIndex", -1 } };
    // This row alone cannot tell an ignored value from a fall back to 0. The row that sets 1 first
    // does: there 1 has to stay.
    QTest::newRow("setOrientation(2)")
        << Change([](BlankFormatDialog &d) { d.setOrientation(2); }) << QVariantMap {};
    QTest::newRow("setOrientation(1)")
        << Change([](BlankFormatDialog &d) { d.setOrientation(1); }) << QVariantMap { { "orientation", 1 } };
    QTest::newRow("setOrientation(1) then (2)") << Change([](BlankFormatDialog &d) {
        d.setOrientation(1);
        d.setOrientation(2);
    }) << QVariantMap { { "orientation", 1 } };
    QTest::newRow("setOrientation(1) then (0)") << Change([](BlankFormatDialog &d) {
        d.setOrientation(1);
        d.setOrientation(0);
    }) << QVariantMap {};
    QTest::newRow("setPages(3)") << Change([](BlankFormatDialog &d) { d.setPages(3); })
                                 << QVariantMap { { "pages", 3 } };
    // The list ends at 4, and a count beyond it keeps the present choice, here 1.
    QTest::newRow("setPages(7)") << Change([](BlankFormatDialog &d) { d.setPages(7); }) << QVariantMap {};
    QTest::newRow("setSize(600, -5)") << Change([](BlankFormatDialog &d) { d.setSize(600, -5); })
                                      << QVariantMap { { "sizeWidth", 500 }, { "sizeHeight", 0 } };
    QTest::newRow("setOffset(-1200, 1200)") << Change([](BlankFormatDialog &d) { d.setOffset(-1200, 1200); })
                                            << QVariantMap { { "offsetX", -999 }, { "offsetY", 999 } };
    // Both values lie within the range and differ, so swapped axes would show.
    QTest::newRow("setOffset(-12, -7)") << Change([](BlankFormatDialog &d) { d.setOffset(-12, -7); })
                                        << QVariantMap { { "offsetX", -12 }, { "offsetY", -7 } };
    QTest::newRow("setFontSize(100)")
        << Change([](BlankFormatDialog &d) { d.setFontSize(100); }) << QVariantMap { { "fontSize", 56 } };
    QTest::newRow("setFontSize(2)") << Change([](BlankFormatDialog &d) { d.setFontSize(2); })
                                    << QVariantMap { { "fontSize", 8 } };
    // The family must come back as given, not replaced by an installed one. The apostrophe and the
    // Cyrillic letters check that the text is not altered on the way.
    QTest::newRow("setFontFamily of a family this machine lacks")
        << Change([](BlankFormatDialog &d) { d.setFontFamily(QStringLiteral("O'Serif Нет")); })
        << QVariantMap { { "fontFamily", QStringLiteral("O'Serif Нет") } };
    // The name is cut to 150 characters by the line edit, while the title is built from the full
    // 200. The lambda copies longName because it runs after this function has returned.
    QTest::newRow("setBlankName of 200 characters")
        << Change([longName](BlankFormatDialog &d) { d.setBlankName(longName); })
        << QVariantMap { { "blankName", longName.left(150) },
               { "title", QString(QStringLiteral("Редактирование бланка: ") + longName) } };
    // Key clicks can only type Latin letters.
    const QString typedName(200, QLatin1Char('n'));
    // The title is not among the changes: typing leaves it as it was, while setBlankName()
    // switches it to the editing text.
    QTest::newRow("name of 200 characters typed") << Change([typedName](BlankFormatDialog &d) {
        QTest::keyClicks(child<QLineEdit>(&d, "blankNameEdit"), typedName);
    }) << QVariantMap { { "blankName", typedName.left(150) } };
    QTest::newRow("setBackgroundImage of 700 characters")
        << Change([longPath](BlankFormatDialog &d) { d.setBackgroundImage(longPath); })
        << QVariantMap { { "backgroundImage", longPath.left(600) } };
}

void BlankFormatDialogTest::setters()
{
    QFETCH(Change, change);
    QFETCH(QVariantMap, changed);
    BlankFormatDialog d(nullptr);
    // Must come before the change, or setFormId(12) would find no form to choose.
    d.setForms({ QStringLiteral("Аттестат"), QStringLiteral("Диплом") }, { 11, 12 });
    change(d);
    // Starts from the defaults and replaces only what the row names. As all values are compared at
    // once, a setter that also disturbs another field fails.
    QVariantMap expected = defaults;
    for (auto it = changed.begin(); it != changed.end(); ++it)
        expected[it.key()] = it.value();
    QCOMPARE(values(d), expected);
}

void BlankFormatDialogTest::acceptsAnything()
{
    // No form, no name, no format: accepting checks nothing.
    BlankFormatDialog d(nullptr);
    // Clears the format choice, as no entry has this code.
    d.setPaperFormat(7);
    // exec() blocks, so the click has to be queued first; the timer fires once the dialog's own
    // event loop runs.
    QTimer::singleShot(0, &d, [&d] { child<QPushButton>(&d, "buttonAccept")->click(); });
    QCOMPARE(d.exec(), int(QDialog::Accepted));
    // The same dialog is opened a second time, so the earlier result must not stick.
    QTimer::singleShot(0, &d, [&d] { child<QPushButton>(&d, "buttonReject")->click(); });
    QCOMPARE(d.exec(), int(QDialog::Rejected));
}

// The stored path is the program folder's own relative path for pictures inside it. For the two
// outside folders the random folder name cannot be written down in advance, so only its form is
// checked.
void BlankFormatDialogTest::backgroundPicture_data()
{
    QTest::addColumn<QString>("where"); // "program", "sibling", "outside" or "" for a cancelled dialog
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("stored"); // "?" when it depends on where the outside folder is
    QTest::newRow("directly in the program folder") << "program"
                                                    << "form1.png"
                                                    << "form1.png";
    QTest::newRow("below it") << "program"
                              << "blanks/Аттестат 2024/form1.png"
                              << "blanks/Аттестат 2024/form1.png";
    QTest::newRow("in a sibling folder") << "sibling"
                                         << "pictures of Tavril/form1.png"
                                         << "?";
    QTest::newRow("outside it") << "outside"
                                << "scans/o'k.png"
                                << "?";
    QTest::newRow("cancelled") << "" << QString() << "blanks/before.png";
}

void BlankFormatDialogTest::backgroundPicture()
{
    QFETCH(QString, where);
    QFETCH(QString, file);
    QFETCH(QString, stored);
    const QString programDir = QCoreApplication::applicationDirPath();
    QTemporaryDir outside;
    // The X's are replaced by random characters. The folder lies next to the program folder, so
    // its stored path needs just one step up.
    QTemporaryDir sibling(programDir + QStringLiteral("/../sibling-XXXXXX"));
    QVERIFY(outside.isValid() && sibling.isValid());
    // The cancelled row ends up with the outside folder, but its root is not used because picked
    // stays empty.
    const QString root = where == "program" ? programDir
        : where == "sibling"                ? sibling.path()
                                            : outside.path();
    // Cleaning folds "program/../sibling-ab" into "sibling-ab"; without it the path would not
    // equal the one the file dialog reports.
    const QString picked = where.isEmpty() ? QString() : QDir::cleanPath(root + QLatin1Char('/') + file);
    if (!picked.isEmpty())
        writePicture(picked);

    BlankFormatDialog d(nullptr);
    // An earlier value, so that cancelling can be seen to keep it and picking to replace it.
    d.setBackgroundImage(QStringLiteral("blanks/before.png"));
    ModalDriver driver;
    QString title, directory;
    QStringList filters, selected;
    // Has to be registered before the click that opens the dialog. The handler only collects
    // values; they are compared later in the test function, where a failed check ends the test and
    // not just the lambda.
    driver.expect<QFileDialog>([&](QFileDialog *f) {
        title = f->windowTitle();
        directory = f->directory().absolutePath();
        filters = f->nameFilters();
        if (picked.isEmpty()) {
            // Queued, so that the dialog closes after this handler has returned.
            QMetaObject::invokeMethod(f, "reject", Qt::QueuedConnection);
        } else {
            chooseFileIn(f, picked);
            selected = f->selectedFiles();
            // Called by name because accept() is protected in QFileDialog.
            QMetaObject::invokeMethod(f, "accept", Qt::QueuedConnection);
            // A dialog that refused the file would wait for ever; the checks below then fail.
            QTimer::singleShot(10000, f, [f] { f->reject(); });
        }
    });
    // The checks below rely on this call returning only after the file dialog has closed.
    child<QPushButton>(&d, "buttonSelectBGImg")->click();
    QVERIFY(driver.allHandled());
    QVERIFY2(driver.unexpected().isEmpty(), qPrintable(driver.unexpected().join(',')));
    QCOMPARE(title, QStringLiteral("Фоновое изображение"));
    QCOMPARE(directory, QDir(appPath(QStringLiteral("blanks"))).absolutePath());
    QCOMPARE(filters, QStringList { QStringLiteral("Image Files (*.png *.jpg *.bmp)") });
    if (!picked.isEmpty())
        QCOMPARE(selected, QStringList { picked });

    const QString result = d.backgroundImage();
    if (stored == QLatin1String("?"))
        QVERIFY2(result.startsWith(QLatin1String("../")), qPrintable(result));
    else
        QCOMPARE(result, stored);
    // Nothing was picked in the cancelled row, so there is no file to look for.
    if (picked.isEmpty())
        return;
    // Relative to the program folder with "/" separators, and found there again.
    QVERIFY2(QDir::isRelativePath(result), qPrintable(result));
    QVERIFY2(!result.contains(QLatin1Char('\\')), qPrintable(result));
    // The existence check has to come before the comparison: canonicalFilePath() is empty for a
    // missing file, and two empty texts would be equal. Canonical paths are used because the
    // stored one may hold ".." and a temporary folder may be reached through a link.
    const QFileInfo found(appPath(result));
    QVERIFY2(found.exists(), qPrintable(appPath(result)));
    QCOMPARE(found.canonicalFilePath(), QFileInfo(picked).canonicalFilePath());
    QVERIFY(!QImage(appPath(result)).isNull());
}

// Widgets need a QApplication, which this macro creates.
QTEST_MAIN(BlankFormatDialogTest)
#include "tst_blankformatdialog.moc"
