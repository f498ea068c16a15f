// The blank list against a real docs.db: the list, the details panel, adding, editing and
// deleting blanks, the failures of each, and the register's "БЛАНКИ" action.

#include "app/globals.h"
#include "blanksupport.h"
#include "fifowatch.h"
#include "layouts/blankdlg.h"
#include "layouts/blankformatdialog.h"
#include "model/programfolder.h"
#include "register/mainwindow.h"
#include "testsupport.h"

#include <QAction>
#include <QComboBox>
#include <QFontComboBox>
#include <QGraphicsPixmapItem>
#include <QGraphicsView>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <functional>

using namespace testsupport;
using namespace editorsupport;
using namespace blanksupport;

// Compares lists of lines instead of maps, because QCOMPARE on two string lists names the first
// index that differs and prints both values. It has to be a macro: QCOMPARE leaves the enclosing
// function on failure and reports the line where it stands, so a helper function would return to a
// test that carries on.
#define QCOMPARE_ROW(actual, expected) QCOMPARE(blankLines(actual), blankLines(expected))

using DialogChange = std::function<void(BlankFormatDialog *)>;
// A test data column can hold a type only when the meta type system knows it. The macro must stand
// at global scope, hence before the unnamed namespace.
Q_DECLARE_METATYPE(DialogChange)

namespace {

// Besides being the expected text, this constant steers failures(): a data row whose box equals it
// is the one for which the format dialog is expected to open.
const QString saveFailed = QStringLiteral("Ошибка cохранения бланка: SQL Error");

QTableWidget *list(BlankDlg &d)
{
    return child<QTableWidget>(&d, "blanksWidget");
}

// The names in row order. Each row must have an item in column 0, since item() returns null for an
// empty cell and the result is used unchecked.
QStringList listTexts(BlankDlg &d)
{
    QStringList texts;
    for (int r = 0; r < list(d)->rowCount(); ++r)
        texts << list(d)->item(r, 0)->text();
    return texts;
}

// Reads the blank's ID from the user role of the item in column 0, the same item that carries the
// visible name.
QVariantList listIds(BlankDlg &d)
{
    QVariantList ids;
    for (int r = 0; r < list(d)->rowCount(); ++r)
        ids << list(d)->item(r, 0)->data(Qt::UserRole);
    return ids;
}

// Gives -1 when the list has no such ID. The tests pass IDs of blanks inserted before the dialog
// was built, so the list has already read them.
int rowOf(BlankDlg &d, int id)
{
    return listIds(d).indexOf(QVariant(qlonglong(id)));
}

// What the details panel shows.
QStringList panel(BlankDlg &d)
{
    // The result has nine entries in a fixed order: seven line edits, then one slot for portrait
    // and one for landscape. An unchecked button leaves an empty string in its slot, so a
    // landscape blank ends in "", "Альбом" and a portrait one in "Портрет", "". With both slots
    // kept, two checked buttons or none would show up as a difference.
    QStringList shown;
    for (const char *name :
        { "formEdit", "formatEdit", "pagesEdit", "fontEdit", "backgroundEdit", "widthEdit", "heightEdit" })
        shown << child<QLineEdit>(&d, name)->text();
    shown << (child<QRadioButton>(&d, "portraitButton")->isChecked() ? "Портрет" : "")
          << (child<QRadioButton>(&d, "landscapeButton")->isChecked() ? "Альбом" : "");
    return shown;
}

QGraphicsPixmapItem *preview(BlankDlg &d)
{
    // Null unless the scene holds exactly one item and that item is a pixmap. A test that uses the
    // result therefore also relies on pictures replacing each other instead of piling up in the
    // scene. "No picture" is an item with a null pixmap, not a missing item.
    const QList<QGraphicsItem *> items = child<QGraphicsView>(&d, "backgroundView")->scene()->items();
    return items.size() == 1 ? qgraphicsitem_cast<QGraphicsPixmapItem *>(items.first()) : nullptr;
}

void doubleClickRow(BlankDlg &d, int row)
{
    QTableWidget *table = list(d);
    // visualItemRect() answers in viewport coordinates, which is why the events go to the viewport
    // and not to the table. The row must be laid out and visible, so the callers show the dialog
    // and wait for its exposure first.
    const QPoint cell = table->visualItemRect(table->item(row, 0)).center();
    // The first click of a double click presses the row; QTest sends only the second.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell);
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell);
}

// The file format follows from the suffix of the name. QImage::save() creates no directories, so
// the target folder must already exist in the program folder.
void writePicture(const QString &relative, const QSize &size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QVERIFY(image.save(appPath(relative)));
}

} // namespace

class BlankDlgTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs init() and cleanup() around each data row, not just around each test function.
    // Every row thus starts with its own program folder, and the expected form IDs can simply
    // count from 1.
    void init() { QVERIFY(createProgramFolder()); }
    void cleanup() { removeProgramFolder(); }

    void widgets();
    void listRows();
    void details_data();
    void details();
    void addBlank_data();
    void addBlank();
    void editBlank_data();
    void editBlank();
    void deleteBlank_data();
    void deleteBlank();
    void failures_data();
    void failures();
    void openedFromRegister();
};

void BlankDlgTest::widgets()
{
    // Nothing has been inserted, so the checks below see the state the constructor leaves:
    // portrait checked, both orientation buttons disabled, and a preview item without a picture.
    BlankDlg d(nullptr);
    QCOMPARE(d.objectName(), QStringLiteral("BlankDlg"));
    QCOMPARE(d.windowTitle(), QStringLiteral("Tavril - Список бланков"));
    QCOMPARE(d.size(), QSize(989, 785));
    // Checks the beginning alone: the shared style sheet comes first, and whatever the dialog adds
    // must follow after the line break.
    QVERIFY(d.styleSheet().startsWith(baseStyleSheet + QStringLiteral("\r\n")));

    QTableWidget *table = list(d);
    QCOMPARE(table->columnCount(), 1);
    QCOMPARE(table->horizontalHeaderItem(0)->text(), QStringLiteral("Бланки"));
    QCOMPARE(table->editTriggers(), QAbstractItemView::NoEditTriggers);
    QCOMPARE(table->selectionMode(), QAbstractItemView::SingleSelection);
    QCOMPARE(table->selectionBehavior(), QAbstractItemView::SelectRows);
    QVERIFY(table->verticalHeader()->isHidden());
    QVERIFY(!table->alternatingRowColors());
    QVERIFY(table->horizontalHeader()->stretchLastSection());

    const QVector<QPair<const char *, QString>> fields { { "formEdit", "Форма" }, { "formatEdit", "Формат" },
        { "pagesEdit", "Страницы" }, { "fontEdit", "Шрифт" }, { "backgroundEdit", "Фон" },
        { "widthEdit", "Ширина бланка" }, { "heightEdit", "Высота бланка" } };
    for (const auto &f : fields) {
        auto *edit = child<QLineEdit>(&d, f.first);
        QVERIFY(edit->isReadOnly());
        // Collects the texts of the labels whose buddy is this field. Comparing the whole list
        // with one entry fails for a missing label, for a wrong text and for a second label tied
        // to the same field.
        QStringList labels;
        for (QLabel *l : d.findChildren<QLabel *>()) {
            if (l->buddy() == edit)
                labels << l->text();
        }
        QCOMPARE(labels, QStringList { f.second });
    }
    auto *landscape = child<QRadioButton>(&d, "landscapeButton");
    auto *portrait = child<QRadioButton>(&d, "portraitButton");
    QCOMPARE(landscape->text(), QStringLiteral("Альбом"));
    QCOMPARE(portrait->text(), QStringLiteral("Портрет"));
    QVERIFY(!landscape->isEnabled() && !portrait->isEnabled());
    QVERIFY(portrait->isChecked() && !landscape->isChecked());

    const QVector<QPair<const char *, QString>> tools { { "blankAddBtn", "Добавить бланк" },
        { "blankDeleteBtn", "Удалить выбранный бланк" }, { "blankEditBtn", "Редактировать бланк" } };
    for (const auto &t : tools) {
        auto *button = child<QToolButton>(&d, t.first);
        QCOMPARE(button->text(), QStringLiteral("..."));
        QCOMPARE(button->toolTip(), t.second);
        QCOMPARE(button->iconSize(), QSize(64, 48));
        QVERIFY(!button->icon().isNull());
        QCOMPARE(button->property("btnRole1").toString(), QStringLiteral("whiteButton"));
    }
    auto *ok = child<QPushButton>(&d, "buttonAccept");
    QCOMPARE(ok->text(), QStringLiteral("ОК"));
    QCOMPARE(ok->property("btnRole1").toString(), QStringLiteral("accept"));
    QVERIFY(preview(d));
    QVERIFY(preview(d)->pixmap().isNull());

    // exec() blocks until the dialog closes, so the click must be queued before it. The zero timer
    // fires once the event loop inside exec() runs.
    QTimer::singleShot(0, ok, &QPushButton::click);
    QCOMPARE(d.exec(), int(QDialog::Accepted));
}

void BlankDlgTest::listRows()
{
    // In the database's order, an empty or missing name shown by the ID.
    insertBlank({ { "ID", 3 }, { "NAME", "Аттестат" } });
    // The IDs have gaps, so that a row number or a count taken for the ID would show: this blank
    // stands in row 1 but must read "Бланк 7".
    insertBlank({ { "ID", 7 }, { "NAME", "" } });
    // A null string variant stands for a missing name, as opposed to the empty string of the blank
    // before it. Both must end in the same fallback text.
    insertBlank({ { "ID", 9 }, { "NAME", QVariant(QVariant::String) } });
    insertBlank({ { "ID", 12 }, { "NAME", "Д'Артаньян" } });
    BlankDlg d(nullptr);
    QCOMPARE(listTexts(d), (QStringList { "Аттестат", "Бланк 7", "Бланк 9", "Д'Артаньян" }));
    QCOMPARE(listIds(d), (QVariantList { 3LL, 7LL, 9LL, 12LL }));
    // Opening the list selects nothing; the "nothing selected" case of deleteBlank() builds on
    // this.
    QVERIFY(list(d)->selectedItems().isEmpty());
}

void BlankDlgTest::details_data()
{
    // Columns a row leaves out fall back to defaults, and these show in the expectation: the FIFO
    // row gives no PAPER_FORMAT and expects "CustomMM", no orientation and expects "Альбом".
    QTest::addColumn<QVariantMap>("columns");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QSize>("picture"); // of the preview; empty when there is none
    // form 1 is "Аттестат"; blanks/wide.png is 400 × 100, the other pictures do not exist.
    QTest::newRow("landscape A4 with its picture")
        << QVariantMap { { "FORM_ID", 1 }, { "PAPER_FORMAT", 0 }, { "PAPER_ORIENTATION", 0 },
               { "BACKGROUND_IMG", "blanks/wide.png" } }
        << QStringList { "Аттестат", "A4", "1", "Times New Roman (11 sp)", "blanks/wide.png", "297 мм",
               "210 мм", "", "Альбом" }
        << QSize(400, 100);
    // No form has ID 99, so the name falls back to "Unknown". The file name is still shown when
    // the picture cannot be loaded; just the preview stays empty.
    QTest::newRow("portrait A5, form gone, picture missing")
        << QVariantMap { { "FORM_ID", 99 }, { "PAPER_FORMAT", 1 }, { "PAPER_ORIENTATION", 1 },
               { "BACKGROUND_IMG", "blanks/gone.png" }, { "FONT", "Arial" }, { "FONT_SIZE", 14 },
               { "SIZE_WIDTH", 148 }, { "SIZE_HEIGHT", 210 } }
        << QStringList { "Unknown", "A5", "1", "Arial (14 sp)", "blanks/gone.png", "148 мм", "210 мм",
               "Портрет", "" }
        << QSize();
    // Orientation 0 is landscape, while 1 and also the odd code 2 show as portrait. The format
    // dialog treats code 2 differently, see the last row of editBlank_data().
    QTest::newRow("orientation 2, an unknown format, no picture")
        << QVariantMap { { "FORM_ID", 1 }, { "PAPER_FORMAT", 5 }, { "PAPER_ORIENTATION", 2 }, { "PAGES", 3 },
               { "BACKGROUND_IMG", "" } }
        << QStringList { "Аттестат", "Unknown", "3", "Times New Roman (11 sp)", "", "297 мм", "210 мм",
               "Портрет", "" }
        << QSize();
    // Opening it would wait for a writer for ever.
    QTest::newRow("FIFO as picture") << QVariantMap { { "FORM_ID", 1 },
        { "BACKGROUND_IMG", "blanks/pipe.png" } }
                                     << QStringList { "Аттестат", "CustomMM", "1", "Times New Roman (11 sp)",
                                            "blanks/pipe.png", "297 мм", "210 мм", "", "Альбом" }
                                     << QSize();
    // The sizes are shown as stored, even 0, and are not derived from the format. The apostrophes
    // would end a string literal early if a value were pasted into an SQL statement unescaped.
    QTest::newRow("custom size, apostrophes") << QVariantMap { { "FORM_ID", 1 }, { "FONT", "O'Serif" },
        { "BACKGROUND_IMG", "blanks/o'k.png" }, { "SIZE_WIDTH", 0 }, { "SIZE_HEIGHT", 500 } }
                                              << QStringList { "Аттестат", "CustomMM", "1", "O'Serif (11 sp)",
                                                     "blanks/o'k.png", "0 мм", "500 мм", "", "Альбом" }
                                              << QSize();
}

void BlankDlgTest::details()
{
    QFETCH(QVariantMap, columns);
    QFETCH(QStringList, shown);
    QFETCH(QSize, picture);
    insertForm(QStringLiteral("Аттестат"), QString(), QStringLiteral("{}"));
    writePicture(QStringLiteral("blanks/wide.png"), QSize(400, 100));
    writePicture(QStringLiteral("blanks/tall.png"), QSize(50, 200));
    // The pipe must exist before its blank is selected. readerBlocked() is asked after the
    // selection, to find out whether loading the preview got stuck on it.
    FifoWatch fifo(appPath(QStringLiteral("blanks/pipe.png")));
    QVERIFY(fifo.isCreated());
    // This blank is selected first and differs from the tested ones in picture and mostly in
    // orientation. Without it, an empty preview later on could simply mean that nothing had been
    // drawn yet, instead of proving that the old picture was cleared.
    const int before = insertBlank({ { "NAME", "Прежний" }, { "FORM_ID", 1 }, { "PAPER_ORIENTATION", 1 },
        { "BACKGROUND_IMG", "blanks/tall.png" } });
    const int id = insertBlank(columns);

    BlankDlg d(nullptr);
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    // Taken after the window is exposed, because the layout settles the size of the view and the
    // expected pixmap sizes are computed from it.
    const QSize view = child<QGraphicsView>(&d, "backgroundView")->size();
    list(d)->selectRow(rowOf(d, before));
    // The picture fills the view as far as its proportions allow, also upwards. In a view of 300 ×
    // 300, for example, 50 × 200 becomes 75 × 300 and 400 × 100 becomes 300 × 75.
    QCOMPARE(preview(d)->pixmap().size(), QSize(50, 200).scaled(view, Qt::KeepAspectRatio));

    list(d)->selectRow(rowOf(d, id));
    QCOMPARE(panel(d), shown);
    QVERIFY(!fifo.readerBlocked());
    // A default QSize() is -1 × -1 and counts as empty, so it can stand for "no picture" in the
    // data.
    if (picture.isEmpty())
        QVERIFY(preview(d)->pixmap().isNull());
    else
        QCOMPARE(preview(d)->pixmap().size(), picture.scaled(view, Qt::KeepAspectRatio));

    // Nothing selected leaves the panel as it was.
    list(d)->clearSelection();
    QCOMPARE(panel(d), shown);
}

void BlankDlgTest::addBlank_data()
{
    QTest::addColumn<int>("forms"); // negative: that many, then the table is renamed away
    QTest::addColumn<DialogChange>("change"); // nullptr: the dialog is cancelled
    QTest::addColumn<QVariantMap>("stored"); // empty: nothing is stored
    QTest::addColumn<QString>("box");

    QTest::newRow("only a name") << 2 << DialogChange([](BlankFormatDialog *f) {
        child<QLineEdit>(f, "blankNameEdit")->setText(QStringLiteral("Аттестат 2024"));
    }) << expectedBlank("Аттестат 2024", 1)
                                 << QString();
    // A lambda that does nothing still counts as a change, so the dialog is accepted with its
    // defaults. An empty DialogChange(), as in the "cancelled" row, tests as false and leads to
    // the reject button.
    QTest::newRow("nothing typed") << 1 << DialogChange([](BlankFormatDialog *) {}) << expectedBlank("", 1)
                                   << QString();
    QTest::newRow("apostrophes, negative offsets, every field")
        << 2 << DialogChange([](BlankFormatDialog *f) {
               child<QLineEdit>(f, "blankNameEdit")->setText(QStringLiteral("Д'Артаньян"));
               child<QComboBox>(f, "comboBoxForm")->setCurrentIndex(1);
               // The index in the combo box is not the stored code: index 2 is saved as
               // PAPER_FORMAT 1, which the details panel calls A5.
               child<QComboBox>(f, "formatCombo")->setCurrentIndex(2);
               child<QRadioButton>(f, "portraitButton")->click();
               // The family is typed into the combo box instead of picked, so it need not be
               // installed on the machine that runs the test.
               child<QFontComboBox>(f, "fontComboBox")->setEditText(QStringLiteral("O'Serif"));
               child<QSpinBox>(f, "spinBoxFontSize")->setValue(14);
               child<QLineEdit>(f, "lineEditBG")->setText(QStringLiteral("blanks/o'k.png"));
               child<QSpinBox>(f, "widthSpin")->setValue(148);
               child<QSpinBox>(f, "heigthSpin")->setValue(500);
               child<QSpinBox>(f, "spinBoxOffsetX")->setValue(-12);
               child<QSpinBox>(f, "spinBoxOffsetY")->setValue(-999);
           })
        << expectedBlank("Д'Артаньян", 2,
               { { "PAPER_FORMAT", "integer:1" }, { "PAPER_ORIENTATION", "integer:1" },
                   { "FONT", "text:O'Serif" }, { "FONT_SIZE", "integer:14" },
                   { "BACKGROUND_IMG", "text:blanks/o'k.png" }, { "SIZE_WIDTH", "integer:148" },
                   { "SIZE_HEIGHT", "integer:500" }, { "OFFSET_X", "integer:-12" },
                   { "OFFSET_Y", "integer:-999" } })
        << QString();
    // Without forms the combo box offers nothing to refer to, so accepting must end in the error
    // box and leave the table as it was. The row with the unreadable forms table reaches the same
    // end, but also logs why the list of forms is empty.
    QTest::newRow("no document type") << 0 << DialogChange([](BlankFormatDialog *f) {
        child<QLineEdit>(f, "blankNameEdit")->setText(QStringLiteral("Аттестат"));
    }) << QVariantMap {} << saveFailed;
    QTest::newRow("cancelled") << 2 << DialogChange() << QVariantMap {} << QString();
    QTest::newRow("document types unreadable") << -2 << DialogChange([](BlankFormatDialog *f) {
        child<QLineEdit>(f, "blankNameEdit")->setText(QStringLiteral("Аттестат"));
    }) << QVariantMap {} << saveFailed;
}

void BlankDlgTest::addBlank()
{
    QFETCH(int, forms);
    QFETCH(DialogChange, change);
    QFETCH(QVariantMap, stored);
    QFETCH(QString, box);
    const QStringList formNames { "Аттестат", "Диплом" };
    // The sign of forms is just a flag: -2 inserts two forms and then hides their table. formNames
    // limits the amount to two.
    for (int i = 0; i < qAbs(forms); ++i)
        insertForm(formNames[i], QString(), QStringLiteral("{}"));
    if (forms < 0)
        QVERIFY(runSql(QStringLiteral("ALTER TABLE forms RENAME TO forms_gone;")));
    const int existing = insertBlank({ { "NAME", "Был" } });
    const QVariantMap existingStored = storedBlank(existing);
    BlankDlg d(nullptr);

    ModalDriver driver;
    QString title, boxTitle, boxText;
    QStringList offered;
    // Starts as a non-null pointer, so that the later comparison with nullptr holds only if the
    // handler ran and found a dialog without a parent.
    QWidget *parent = &d;
    // Expectations must be set up before the click, because click() does not return until the
    // modal dialogs are closed. The handler writes to locals of this function by reference; they
    // live until the test has compared them.
    driver.expect<BlankFormatDialog>([&](BlankFormatDialog *f) {
        title = f->windowTitle();
        parent = f->parentWidget();
        auto *combo = child<QComboBox>(f, "comboBoxForm");
        for (int i = 0; i < combo->count(); ++i)
            offered << combo->itemText(i) + '=' + combo->itemData(i).toString();
        if (change) {
            // The offered forms are recorded above before the change runs, and the change comes
            // before the accept button, which closes the dialog.
            change(f);
            child<QPushButton>(f, "buttonAccept")->click();
        } else {
            child<QPushButton>(f, "buttonReject")->click();
        }
    });
    if (!box.isEmpty())
        driver.expectMessageBox(&boxTitle, &boxText);
    // Created after the list was built, so that the lines counted below come from adding the blank
    // and not from opening the list.
    LogCapture log;
    child<QToolButton>(&d, "blankAddBtn")->click();
    QVERIFY(driver.allHandled());
    QVERIFY2(driver.unexpected().isEmpty(), qPrintable(driver.unexpected().join(',')));
    const QStringList formsFailed = linesStarting(log, QStringLiteral("Не удалось получить список форм: "));
    QCOMPARE(formsFailed.size(), forms < 0 ? 1 : 0);
    if (forms < 0)
        QVERIFY2(formsFailed.first().contains(QStringLiteral("no such table: forms")),
            qPrintable(formsFailed.first()));
    QCOMPARE(title, QStringLiteral("Добавление бланка"));
    QCOMPARE(parent, nullptr);
    QStringList expectedOffer;
    // For a negative forms the loop does not run and the expected offer is empty, just as for 0.
    // With 2 it is "Аттестат=1", "Диплом=2", since the IDs count from 1 in the fresh database.
    for (int i = 0; i < forms; ++i)
        expectedOffer << formNames[i] + '=' + QString::number(i + 1);
    QCOMPARE(offered, expectedOffer);
    // With no box expected both sides are empty. A box that appeared all the same is caught above
    // through unexpected().
    QCOMPARE(boxText, box);
    if (!box.isEmpty())
        QCOMPARE(boxTitle, QStringLiteral("Ошибка"));

    QCOMPARE(countRows("blanks"), stored.isEmpty() ? 1 : 2);
    QCOMPARE_ROW(storedBlank(existing), existingStored);
    if (stored.isEmpty()) {
        QCOMPARE(listIds(d), QVariantList { qlonglong(existing) });
        return;
    }
    // The earlier blank is the sole row of the table, so the next one gets the ID that follows it.
    const int added = existing + 1;
    QCOMPARE_ROW(storedBlank(added), stored);
    // The list is read again and shows the new blank.
    const QString name = stored.value("NAME").toString().mid(5);
    // The stored name had its "text:" prefix of five characters cut off. If nothing is left, the
    // list must show the ID instead, "Бланк 2" when the earlier blank is 1.
    QCOMPARE(
        listTexts(d), (QStringList { "Был", name.isEmpty() ? "Бланк " + QString::number(added) : name }));
    QCOMPARE(listIds(d), (QVariantList { qlonglong(existing), qlonglong(added) }));
}

void BlankDlgTest::editBlank_data()
{
    QTest::addColumn<QVariantMap>("columns");
    QTest::addColumn<DialogChange>("change"); // nullptr: the dialog is cancelled
    QTest::addColumn<QVariantMap>("shown"); // what the dialog shows on opening
    QTest::addColumn<QVariantMap>("changes"); // of the stored row
    QTest::addColumn<QString>("box");

    const QVariantMap everything { { "NAME", "Д'Артаньян" }, { "FORM_ID", 2 }, { "PAPER_FORMAT", 1 },
        { "PAPER_ORIENTATION", 1 }, { "PAGES", 1 }, { "FONT", "O'Serif" }, { "FONT_SIZE", 14 },
        { "BACKGROUND_IMG", "blanks/o'k.png" }, { "SIZE_WIDTH", 148 }, { "SIZE_HEIGHT", 500 },
        { "OFFSET_X", -12 }, { "OFFSET_Y", -999 }, { "CONTENT", QByteArray(R"({"fields":[]})") } };
    // Keys are names used by this test, not columns; editBlank() fills a map with the same keys
    // from the getters of the dialog. CONTENT has no key here because the dialog is not asked for
    // it, but the stored rows below still check that saving keeps it.
    const QVariantMap everythingShown { { "title", "Редактирование бланка: Д'Артаньян" },
        { "name", "Д'Артаньян" }, { "form", 2 }, { "format", 1 }, { "orientation", 1 }, { "pages", 1 },
        { "font", "O'Serif" }, { "size", 14 }, { "background", "blanks/o'k.png" }, { "width", 148 },
        { "height", 500 }, { "x", -12 }, { "y", -999 } };
    QVariantMap storedEverything;
    for (auto it = everything.begin(); it != everything.end(); ++it) {
        // Turns each value into the "class:value" form of storedBlank(), so 14 becomes
        // "integer:14". Anything that is not a string is labelled integer, which is wrong for the
        // byte array in CONTENT; the assignment after the loop replaces that entry and must stay
        // behind it.
        const bool text = it.value().type() == QVariant::String;
        storedEverything[it.key()] = QString((text ? "text:" : "integer:") + it.value().toString());
    }
    storedEverything["CONTENT"] = QStringLiteral(R"(blob:{"fields":[]})");

    QTest::newRow("accepted unchanged") << everything << DialogChange([](BlankFormatDialog *) {})
                                        << everythingShown << storedEverything << QString();
    QVariantMap renamed = storedEverything;
    renamed["NAME"] = QStringLiteral("text:Новое имя");
    renamed["FONT_SIZE"] = QStringLiteral("integer:20");
    renamed["OFFSET_X"] = QStringLiteral("integer:5");
    QTest::newRow("renamed") << everything << DialogChange([](BlankFormatDialog *f) {
        f->setBlankName(QStringLiteral("Новое имя"));
        f->setFontSize(20);
        // setOffset() takes both coordinates, so the old Y is passed again and just OFFSET_X
        // differs in the expected row.
        f->setOffset(5, -999);
    }) << everythingShown << renamed
                             << QString();
    QTest::newRow("cancelled") << everything << DialogChange() << everythingShown << storedEverything
                               << QString();

    // The dialog opens without a form, formId() being an invalid variant, and accepting it ends in
    // the save error. The stored row must keep its 99 and not be moved silently to an existing
    // form.
    QVariantMap formGone = everything;
    formGone["FORM_ID"] = 99;
    QVariantMap formGoneShown = everythingShown;
    formGoneShown["form"] = QVariant();
    QVariantMap formGoneStored = storedEverything;
    formGoneStored["FORM_ID"] = QStringLiteral("integer:99");
    QTest::newRow("form gone") << formGone << DialogChange([](BlankFormatDialog *) {}) << formGoneShown
                               << formGoneStored << saveFailed;

    // Codes the dialog has no entry for.
    QVariantMap odd { { "NAME", "" }, { "FORM_ID", 1 }, { "PAPER_FORMAT", 7 }, { "PAPER_ORIENTATION", 2 },
        { "PAGES", 9 } };
    // The dialog falls back to format 0, orientation 0 and 1 page. Accepting without a change
    // therefore rewrites the row: format 7 becomes 0, orientation 2 becomes 0 and 9 pages become
    // 1, the last two being defaults of expectedBlank().
    QVariantMap oddShown { { "title", "Редактирование бланка: " }, { "name", "" }, { "form", 1 },
        { "format", 0 }, { "orientation", 0 }, { "pages", 1 }, { "font", "Times New Roman" }, { "size", 11 },
        { "background", "" }, { "width", 297 }, { "height", 210 }, { "x", 0 }, { "y", 0 } };
    QTest::newRow("codes without an entry")
        << odd << DialogChange([](BlankFormatDialog *) {}) << oddShown
        << expectedBlank("", 1, { { "PAPER_FORMAT", "integer:0" } }) << QString();
}

void BlankDlgTest::editBlank()
{
    QFETCH(QVariantMap, columns);
    QFETCH(DialogChange, change);
    QFETCH(QVariantMap, shown);
    QFETCH(QVariantMap, changes);
    QFETCH(QString, box);
    insertForm(QStringLiteral("Аттестат"), QString(), QStringLiteral("{}"));
    insertForm(QStringLiteral("Диплом"), QString(), QStringLiteral("{}"));
    const int other = insertBlank({ { "NAME", "Другой" } });
    // Snapshot of a blank that is not edited, to prove that the update touches one row alone.
    const QVariantMap otherStored = storedBlank(other);
    const int id = insertBlank(columns);
    BlankDlg d(nullptr);
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    const QStringList listBefore = listTexts(d);
    // Selecting the row loads the old details. The double click then changes no selection, so new
    // values in the panel at the end can come only from the edit itself.
    list(d)->selectRow(rowOf(d, id));

    ModalDriver driver;
    QVariantMap opened;
    QString boxTitle, boxText;
    driver.expect<BlankFormatDialog>([&](BlankFormatDialog *f) {
        // Records the dialog before change() touches it, so the comparison sees what was loaded
        // from the row.
        opened = { { "title", f->windowTitle() }, { "name", f->blankName() }, { "form", f->formId() },
            { "format", f->paperFormat() }, { "orientation", f->orientation() }, { "pages", f->pages() },
            { "font", f->fontFamily() }, { "size", f->fontSize() }, { "background", f->backgroundImage() },
            { "width", f->sizeWidth() }, { "height", f->sizeHeight() }, { "x", f->offsetX() },
            { "y", f->offsetY() } };
        if (change) {
            change(f);
            acceptLater(f);
        } else {
            // Changes the name before rejecting. Otherwise a cancelled dialog that saved anyway
            // would write back the same values and go unnoticed.
            f->setBlankName(QStringLiteral("Не сохранять"));
            rejectLater(f);
        }
    });
    if (!box.isEmpty())
        driver.expectMessageBox(&boxTitle, &boxText);
    doubleClickRow(d, rowOf(d, id));
    QVERIFY(driver.allHandled());
    QVERIFY2(driver.unexpected().isEmpty(), qPrintable(driver.unexpected().join(',')));
    QCOMPARE(opened, shown);
    QCOMPARE(boxText, box);

    // Here changes holds every column of the expected row, including those that stay as they were.
    QCOMPARE_ROW(storedBlank(id), changes);
    QCOMPARE_ROW(storedBlank(other), otherStored);
    // The details are read again; the list keeps its names until it is reloaded.
    const QString font = changes.value("FONT").toString().mid(5);
    // Builds the panel text from the expected row by cutting off the prefixes, five characters of
    // "text:" and eight of "integer:". "text:O'Serif" and "integer:20" give "O'Serif (20 sp)".
    QCOMPARE(child<QLineEdit>(&d, "fontEdit")->text(),
        QString(font + " (" + changes.value("FONT_SIZE").toString().mid(8) + " sp)"));
    QCOMPARE(listTexts(d), listBefore);
}

void BlankDlgTest::deleteBlank_data()
{
    QTest::addColumn<bool>("select");
    QTest::addColumn<QString>("answer"); // empty: no question is expected
    QTest::addColumn<bool>("failing");
    QTest::addColumn<bool>("deleted");
    QTest::newRow("nothing selected") << false << QString() << false << false;
    QTest::newRow("Нет") << true << "Нет" << false << false;
    QTest::newRow("Да") << true << "Да" << false << true;
    QTest::newRow("Да, the delete fails") << true << "Да" << true << false;
}

void BlankDlgTest::deleteBlank()
{
    QFETCH(bool, select);
    QFETCH(QString, answer);
    QFETCH(bool, failing);
    QFETCH(bool, deleted);
    insertForm(QStringLiteral("Аттестат"), QString(), QStringLiteral("{}"));
    const int first = insertBlank({ { "NAME", "Первый" } });
    const QVariantMap firstStored = storedBlank(first);
    const int second = insertBlank({ { "NAME", "Второй" }, { "FORM_ID", 1 }, { "OFFSET_X", -3 } });
    // The trigger makes SQLite abort the delete with the message "kept". The row stays, and the
    // word can be looked for in the logged error.
    if (failing)
        QVERIFY(runSql(QStringLiteral(
            "CREATE TRIGGER keep_blanks BEFORE DELETE ON blanks BEGIN SELECT RAISE(ABORT, 'kept'); END;")));
    BlankDlg d(nullptr);
    if (select)
        list(d)->selectRow(rowOf(d, second));
    // Taken after the selection, so it holds the details of the second blank, or the initial panel
    // when nothing is selected.
    const QStringList shown = panel(d);
    // Added behind the list's back: it appears only when the list is read again.
    insertBlank({ { "NAME", "Третий" } });

    LogCapture log;
    ModalDriver driver;
    QString question, boxTitle, boxText;
    QWidget *questionParent = nullptr;
    // Without a selection no question is registered, so a message box that opened anyway would
    // appear in unexpected().
    if (!answer.isEmpty()) {
        driver.expect<QMessageBox>([&](QMessageBox *b) {
            question = b->text();
            questionParent = b->parentWidget();
            later([b, answer] { clickButton(b, answer); });
        });
    }
    if (failing)
        driver.expectMessageBox(&boxTitle, &boxText);
    child<QToolButton>(&d, "blankDeleteBtn")->click();
    QVERIFY(driver.allHandled());
    QVERIFY2(driver.unexpected().isEmpty(), qPrintable(driver.unexpected().join(',')));
    if (!answer.isEmpty()) {
        QCOMPARE(question, QStringLiteral("Удалить бланк?"));
        QCOMPARE(questionParent, &d);
    }

    QCOMPARE(storedBlank(second).isEmpty(), deleted);
    QCOMPARE_ROW(storedBlank(first), firstStored);
    // The list is read again after the answer "Да", whether or not the delete worked. "Нет" leaves
    // "Первый", "Второй"; a delete that works gives "Первый", "Третий"; one that fails gives all
    // three names.
    const bool reloaded = answer == QStringLiteral("Да");
    QStringList rows { "Первый" };
    if (!deleted)
        rows << "Второй";
    if (reloaded)
        rows << "Третий";
    QCOMPARE(listTexts(d), rows);
    // The panel keeps what it showed, also for a deleted blank.
    QCOMPARE(panel(d), shown);
    if (failing) {
        QCOMPARE(boxTitle, QStringLiteral("Ошибка"));
        QCOMPARE(boxText, QStringLiteral("Ошибка удаления бланка: SQL Error"));
        const QStringList logged = linesStarting(log, QStringLiteral("sqlError: "));
        QCOMPARE(logged.size(), 1);
        QVERIFY2(logged.first().contains(QStringLiteral("kept")), qPrintable(logged.first()));
    } else {
        QVERIFY(linesStarting(log, QStringLiteral("sqlError: ")).isEmpty());
    }
}

void BlankDlgTest::failures_data()
{
    QTest::addColumn<QString>("fault"); // statements run after the list was read
    QTest::addColumn<QString>("action"); // "select" or "edit"
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("logged"); // part of the one "sqlError: " line; empty when none
    // Failing to read the details is logged without a message box, unlike the failures of an edit.
    QTest::newRow("details, table gone") << "ALTER TABLE blanks RENAME TO blanks_gone;"
                                         << "select" << QString() << "no such table: blanks";
    QTest::newRow("edit, table gone") << "ALTER TABLE blanks RENAME TO blanks_gone;"
                                      << "edit"
                                      << "Ошибка редактирования бланка: SQL Error"
                                      << "no such table: blanks";
    // The query itself succeeds here and just finds no row, so there is a box with its own text
    // but no "sqlError: " line.
    QTest::newRow("edit, blank gone") << "DELETE FROM blanks;"
                                      << "edit"
                                      << "Ошибка редактирования бланка: не найден бланк" << QString();
    // Reading still works with this trigger, so the dialog opens and the error comes when the
    // changed blank is written.
    QTest::newRow("save fails")
        << "CREATE TRIGGER keep_blanks BEFORE UPDATE ON blanks BEGIN SELECT RAISE(ABORT, 'kept'); END;"
        << "edit" << saveFailed << "kept";
}

void BlankDlgTest::failures()
{
    QFETCH(QString, fault);
    QFETCH(QString, action);
    QFETCH(QString, box);
    QFETCH(QString, logged);
    insertForm(QStringLiteral("Аттестат"), QString(), QStringLiteral("{}"));
    const int id = insertBlank({ { "NAME", "Бланк" }, { "FORM_ID", 1 } });
    const QVariantMap before = storedBlank(id);
    BlankDlg d(nullptr);
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    // A double click on the selected row changes no selection, so only the edit reads the row.
    if (action == QLatin1String("edit"))
        list(d)->selectRow(0);
    const QStringList shown = panel(d);
    // Runs after the dialog has read its list, so the row is still there to click although its
    // table or record is gone.
    QVERIFY(runSql(fault));

    LogCapture log;
    ModalDriver driver;
    QString boxTitle, boxText;
    // In the other cases the failure comes before the format dialog could open. It is not
    // registered for them, so an attempt to open it would be reported as unexpected.
    if (box == saveFailed) {
        driver.expect<BlankFormatDialog>([](BlankFormatDialog *f) {
            f->setBlankName(QStringLiteral("Новое"));
            acceptLater(f);
        });
    }
    if (!box.isEmpty())
        driver.expectMessageBox(&boxTitle, &boxText);
    if (action == QLatin1String("select"))
        list(d)->selectRow(0);
    else
        doubleClickRow(d, 0);
    QVERIFY(driver.allHandled());
    QVERIFY2(driver.unexpected().isEmpty(), qPrintable(driver.unexpected().join(',')));
    QCOMPARE(boxText, box);
    if (!box.isEmpty())
        QCOMPARE(boxTitle, QStringLiteral("Ошибка"));
    const QStringList lines = linesStarting(log, QStringLiteral("sqlError: "));
    if (logged.isEmpty()) {
        QVERIFY2(lines.isEmpty(), qPrintable(lines.join('\n')));
    } else {
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().contains(logged), qPrintable(lines.first()));
    }
    // The list keeps its row after each of these failures, even when the blank no longer exists in
    // the database.
    QCOMPARE(listTexts(d), QStringList { "Бланк" });
    if (action == QLatin1String("select"))
        QCOMPARE(panel(d), shown);
    // The comparison fits this case alone: in the others the table or the row is gone, and
    // storedBlank() would return an empty map.
    if (box == saveFailed)
        QCOMPARE_ROW(storedBlank(id), before);
}

void BlankDlgTest::openedFromRegister()
{
    insertBlank({ { "NAME", "Аттестат" } });
    MainWindow w;
    QAction *blanks = nullptr;
    // The action is found by its visible text, because the test is about the button the user sees.
    // The check after the loop stops the test before a null action could be triggered.
    for (QAction *a : child<QToolBar>(&w, "toolBarTop")->actions()) {
        if (a->text() == QStringLiteral("БЛАНКИ"))
            blanks = a;
    }
    QVERIFY(blanks);

    ModalDriver driver;
    QWidget *parent = nullptr;
    QStringList shown;
    driver.expect<BlankDlg>([&](BlankDlg *dialog) {
        parent = dialog->parentWidget();
        // The list is read inside the handler, while the dialog is open; trigger() returns after
        // the dialog has been closed, and the pointer is not used past that point.
        shown = listTexts(*dialog);
        later([dialog] { child<QPushButton>(dialog, "buttonAccept")->click(); });
    });
    blanks->trigger();
    QVERIFY(driver.allHandled());
    QVERIFY2(driver.unexpected().isEmpty(), qPrintable(driver.unexpected().join(',')));
    QCOMPARE(parent, &w);
    QCOMPARE(shown, QStringList { "Аттестат" });
}

// QTEST_MAIN creates the QApplication that widgets need before the tests run. The moc output is
// included below because the class with Q_OBJECT is declared in this source file and not in a
// header.
QTEST_MAIN(BlankDlgTest)
#include "tst_blankdlg.moc"
