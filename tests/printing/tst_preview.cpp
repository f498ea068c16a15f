// The print preview: its window, the blank list, and what each blank renders onto the scene.

#include "app/globals.h"
#include "fifowatch.h"
#include "previewfixture.h"
#include "register/mainwindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGraphicsLinearLayout>
#include <QGraphicsPixmapItem>
#include <QGraphicsProxyWidget>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QToolBar>

using namespace testsupport;
using namespace previewfixture;

namespace {

// The form whose documents carry a table field "#MARKS".
int insertTableForm()
{
    // Field type 4 marks a table field. The returned id serves both as a blank's FORM_ID and as a
    // document's DOC_TYPE, and that match is what brings blank and document together.
    return insertForm(
        "Аттестат", "Аттестат", QStringLiteral(R"({"fields":[{"type":4,"name":"Оценки","tag":"#MARKS"}]})"));
}

// A document's CONTENT maps each tag to its name, type and value. "#MARKS" has two rows, so it
// shows up as "table:2" in sceneContent. "#NOTE" is not among the fields of insertTableForm, so
// its text can come only from here.
QString tableContent()
{
    return QStringLiteral(
        R"({"#MARKS":{"name":"Оценки","type":4,"value":[["Математика","5"],["Физика","4"]],)"
        R"("columns":[{"name":"Предмет","typeID":"0"},{"name":"Оценка","typeID":"0"}]},)"
        R"("#NOTE":{"name":"Примечание","type":0,"value":"с отличием"}})");
}

// Digs the real widget out of a field's item: the item is a proxy used as a container, and the
// first entry of its layout is another proxy that embeds the label or table. An item of another
// kind, or one without a layout, gives nullptr, which the callers pass straight to qobject_cast.
QWidget *fieldWidget(QGraphicsItem *item)
{
    auto *container = dynamic_cast<QGraphicsProxyWidget *>(item);
    if (!container || !container->layout())
        return nullptr;
    // These casts are unchecked: a container with a layout must have a linear one, with a proxy as
    // its first entry.
    auto *layout = static_cast<QGraphicsLinearLayout *>(container->layout());
    return static_cast<QGraphicsProxyWidget *>(layout->itemAt(0))->widget();
}

// What lies on the scene, bottom to top: "label:<text>", "table:<rows>", "pixmap:<w>x<h>@x,y".
QStringList sceneContent(QGraphicsScene *scene)
{
    QStringList found;
    const QList<QGraphicsItem *> items = scene->items(Qt::AscendingOrder);
    for (QGraphicsItem *item : items) {
        // The inner proxies are children of their containers and are listed by items() too;
        // without this skip each field would be reported more than once.
        if (item->parentItem())
            continue;
        if (auto *pixmap = qgraphicsitem_cast<QGraphicsPixmapItem *>(item)) {
            // The size is the pixmap's own, not the one stored in the layout item. Coordinates
            // print in their shortest form: 40.5 stays "40.5" and 300.0 becomes "300".
            found << QStringLiteral("pixmap:%1x%2@%3,%4")
                         .arg(pixmap->pixmap().width())
                         .arg(pixmap->pixmap().height())
                         .arg(pixmap->pos().x())
                         .arg(pixmap->pos().y());
        } else if (auto *label = qobject_cast<QLabel *>(fieldWidget(item))) {
            found << QStringLiteral("label:") + label->text();
        } else if (auto *table = qobject_cast<QTableWidget *>(fieldWidget(item))) {
            found << QStringLiteral("table:%1").arg(table->rowCount());
        } else {
            // Anything unrecognised still leaves an entry, so a stray item breaks the comparison
            // instead of going unnoticed.
            found << QStringLiteral("other");
        }
    }
    return found;
}

// The sceneContent entry for a text item with default formatting. The match is exact, so a change
// in the paragraph markup shows up in every test that uses this.
QString plainMarkup(const QString &text)
{
    return QStringLiteral("label:<p style=\"line-height: 100%;\">") + text + QStringLiteral("</p>");
}

// Needs no parent check: an inner proxy has no layout, so fieldWidget gives nullptr for it.
// Returns nullptr when the scene holds no label, which the caller has to check before use.
QLabel *firstLabel(QGraphicsScene *scene)
{
    for (QGraphicsItem *item : scene->items(Qt::AscendingOrder)) {
        if (auto *label = qobject_cast<QLabel *>(fieldWidget(item)))
            return label;
    }
    return nullptr;
}

// The path is taken from the program's folder, as the blanks store it. QImage::save picks the
// format from the suffix and creates no folders, so the target folder must exist already or the
// result is false.
bool saveBackground(const QString &relativePath, const QSize &size)
{
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(Qt::darkGray);
    return picture.save(QDir(QCoreApplication::applicationDirPath()).filePath(relativePath));
}

} // namespace

// Ids are written as plain numbers in several tests (blank 1, blank 3, missing 99), which works
// only because every test function and every data row starts with a fresh program folder.
class PreviewTest : public QObject
{
    Q_OBJECT

private slots:
    // When this check fails, Qt Test skips the test function itself, so no test runs on a
    // half-made folder.
    void init() { QVERIFY(createProgramFolder()); }
    void cleanup() { removeProgramFolder(); }

    void window();
    void noBlankForTheDocument_data();
    void noBlankForTheDocument();
    void otherBlankRendersFromScratch();
    void itemFont_data();
    void itemFont();
    void tableFieldDecides_data();
    void tableFieldDecides();
    void qrCodeAtNaturalSize();
    void background_data();
    void background();
    void contentThatIsNotJson_data();
    void contentThatIsNotJson();
    void unreadableRowsLeaveSceneEmpty();
    void printActionOpensSelectedDocument();
};

// The checks run inside the callback, while the dialog is open. A failed QCOMPARE there leaves
// only the callback, not the test function, but the failure is still recorded.
void PreviewTest::window()
{
    const int form = insertTableForm();
    insertBlank({ { "NAME", "Первый" }, { "FORM_ID", form } });
    // This blank sits between the two matching ones, so it takes id 2 and the list must skip it.
    insertBlank({ { "NAME", "Другой формы" }, { "FORM_ID", form + 1 } });
    insertBlank({ { "NAME", "Второй" }, { "FORM_ID", form } });
    const int id = insertDoc({ { "DOC_TYPE", form } });

    runPreview(id, [&](PrinPreviewDialog *dialog) {
        QCOMPARE(dialog->objectName(), QStringLiteral("PrinPreviewDialog"));
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Tavril - Предпросмотр"));
        QCOMPARE(dialog->size(), QSize(1150, 900));
        QVERIFY(dialog->isModal());
        // The separator is part of the check: the dialog's own rules have to follow the base sheet
        // after exactly "\r\n".
        QVERIFY(dialog->styleSheet().startsWith(baseStyleSheet + QStringLiteral("\r\n")));
        QVERIFY(!(dialog->windowFlags() & Qt::WindowContextHelpButtonHint));
        QCOMPARE(child<QLabel>(dialog, "label")->text(), QStringLiteral("Бланк"));
        auto *check = child<QCheckBox>(dialog, "checkPrintBG");
        QCOMPARE(check->text(), QStringLiteral("Печатать фон"));
        QVERIFY(check->isEnabled() && !check->isChecked());
        auto *print = child<QPushButton>(dialog, "buttonPrint");
        auto *reject = child<QPushButton>(dialog, "buttonReject");
        QCOMPARE(print->text(), QStringLiteral("Печать"));
        QCOMPARE(reject->text(), QStringLiteral("Отмена"));
        QCOMPARE(print->property("btnRole1").toString(), QStringLiteral("accept"));
        QCOMPARE(reject->property("btnRole1").toString(), QStringLiteral("reject"));
        // With ClickFocus the Tab key does not reach either button; only a mouse click gives it
        // focus.
        QCOMPARE(print->focusPolicy(), Qt::ClickFocus);
        QCOMPARE(reject->focusPolicy(), Qt::ClickFocus);
        auto *view = child<QGraphicsView>(dialog, "documentView");
        QCOMPARE(view->alignment(), Qt::AlignCenter);
        QVERIFY(view->scene());

        auto *combo = child<QComboBox>(dialog, "comboBoxBlank");
        QCOMPARE(combo->minimumWidth(), 180);
        QCOMPARE(combo->count(), 2);
        QCOMPARE(combo->itemText(0), QStringLiteral("Первый"));
        QCOMPARE(combo->itemText(1), QStringLiteral("Второй"));
        // The item data is the blank's id, not its position: the second entry, at index 1, carries
        // id 3.
        QCOMPARE(combo->itemData(0).toInt(), 1);
        QCOMPARE(combo->itemData(1).toInt(), 3);
        // blanksForForm answers for whatever form it is given, not just the open document's: form
        // + 1 finds its single blank although the list leaves it out.
        QCOMPARE(dialog->blanksForForm(form).size(), 2);
        QCOMPARE(dialog->blanksForForm(form + 1).size(), 1);

        // The dialog hides and sets its result during the click, so both can be checked at once,
        // without waiting for exec() to return.
        reject->click();
        QVERIFY(!dialog->isVisible());
        QCOMPARE(dialog->result(), int(QDialog::Rejected));
    });
}

void PreviewTest::noBlankForTheDocument_data()
{
    QTest::addColumn<bool>("documentExists");
    QTest::newRow("type without a blank") << true;
    QTest::newRow("no such document") << false;
}

void PreviewTest::noBlankForTheDocument()
{
    QFETCH(bool, documentExists);
    // A blank exists, but for another type, so the box is about the lack of a match and not about
    // an empty table.
    insertBlank({ { "FORM_ID", 5 } });
    const int id = documentExists ? insertDoc({ { "DOC_TYPE", 4 } }) : 77;
    ModalDriver driver;
    QString title, text;
    // The answer is arranged before the dialog is built: the box is modal and would otherwise
    // block the test, whether the constructor or exec() raises it.
    driver.expectMessageBox(&title, &text);
    PrinPreviewDialog dialog(id);
    // 0 is QDialog::Rejected: the dialog ends by itself, with nobody pressing a button.
    QCOMPARE(dialog.exec(), 0);
    QVERIFY(driver.allHandled());
    QVERIFY2(driver.unexpected().isEmpty(), qPrintable(driver.unexpected().join(';')));
    QCOMPARE(title, QStringLiteral("Ошибка"));
    QCOMPARE(text, QStringLiteral("Для документа нет доступных бланков"));
    QVERIFY(!dialog.isVisible());
}

// Switching blanks refills the same scene object. Texts left over from blank A, or its sheet size,
// would show in the second group of checks.
void PreviewTest::otherBlankRendersFromScratch()
{
    insertBlank({ { "NAME", "A" }, { "FORM_ID", 1 }, { "SIZE_WIDTH", 297 }, { "SIZE_HEIGHT", 210 },
        { "CONTENT",
            layout({ textItem("#LNAME", 10, 10, 200, 40), textItem("#FNAME", 10, 60, 200, 40) }) } });
    insertBlank({ { "NAME", "B" }, { "FORM_ID", 1 }, { "SIZE_WIDTH", 148 }, { "SIZE_HEIGHT", 210 },
        { "CONTENT", layout({ textItem("#MNAME", 20, 30, 200, 40) }) } });
    // No names are given here; the expected ones are the defaults insertDoc fills in.
    const int id = insertDoc({ { "DOC_TYPE", 1 } });

    runPreview(id, [&](PrinPreviewDialog *dialog) {
        QGraphicsScene *scene = previewScene(dialog);
        QCOMPARE(sceneContent(scene), QStringList({ plainMarkup("Иванов"), plainMarkup("Иван") }));
        // Millimetres become pixels at 3.7795 per mm with the fraction dropped: 297 gives 1122.5,
        // so 1122, and 210 gives 793.7, so 793. Blank B's 148 mm gives 559.4, so 559.
        QCOMPARE(scene->sceneRect(), QRectF(0, 0, 1122, 793));
        child<QComboBox>(dialog, "comboBoxBlank")->setCurrentIndex(1);
        QCOMPARE(sceneContent(scene), QStringList({ plainMarkup("Иванович") }));
        QCOMPARE(scene->sceneRect(), QRectF(0, 0, 559, 793));
        // The stored position is on the outer container, hence topLevelItem(): a child's pos()
        // would be relative to its parent.
        QCOMPARE(scene->items(Qt::AscendingOrder).first()->topLevelItem()->pos(), QPointF(20, 30));
    });
}

void PreviewTest::itemFont_data()
{
    QTest::addColumn<QJsonObject>("keys");
    QTest::addColumn<QString>("family");
    QTest::addColumn<int>("pointSize");
    // Size 6 in an item means "use the blank's size", here 11, while 7 in the next row is taken
    // literally.
    QTest::newRow("font_size 6: the blank's")
        << QJsonObject { { "font_size", 6 } } << "Liberation Serif" << 11;
    QTest::newRow("font_size 7") << QJsonObject { { "font_size", 7 } } << "Liberation Serif" << 7;
    // A JSON null here tells itemFont() to drop the key from the item altogether; it is never
    // stored as null.
    QTest::newRow("missing") << QJsonObject { { "font_size", QJsonValue() } } << "Liberation Serif" << 11;
    QTest::newRow("own family") << QJsonObject { { "font", "Liberation Sans" }, { "font_size", 14 } }
                                << "Liberation Sans" << 14;
}

void PreviewTest::itemFont()
{
    QFETCH(QJsonObject, keys);
    QFETCH(QString, family);
    QFETCH(int, pointSize);
    QJsonObject item = textItem("#LNAME", 10, 10, 200, 40, keys);
    // isNull() is true only for an explicit null. For a key absent from the row, value() gives
    // Undefined, and the item would keep what textItem put there.
    if (keys.value("font_size").isNull())
        item.remove("font_size");
    insertBlank({ { "FORM_ID", 1 }, { "FONT", "Liberation Serif" }, { "FONT_SIZE", 11 },
        { "CONTENT", layout({ item }) } });
    const int id = insertDoc({ { "DOC_TYPE", 1 } });
    runPreview(id, [&](PrinPreviewDialog *dialog) {
        QLabel *label = firstLabel(previewScene(dialog));
        QVERIFY(label);
        // QFont::family() returns the family that was asked for, not a substitute, so the result
        // does not depend on which fonts are installed.
        QCOMPARE(label->font().family(), family);
        QCOMPARE(label->font().pointSize(), pointSize);
    });
}

void PreviewTest::tableFieldDecides_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("shown");
    // The item's type does not choose between text and table; the field its value names does.
    // Types 0 and 2 both show the table for "#MARKS", and types 2 and 9 both show text for
    // "#NOTE".
    QTest::newRow("text item naming a table field") << 0 << "#MARKS"
                                                    << "table:2";
    QTest::newRow("table item naming a table field") << 2 << "#MARKS"
                                                     << "table:2";
    QTest::newRow("table item naming a text field") << 2 << "#NOTE" << plainMarkup("с отличием");
    // A table is drawn only when its tag is the whole value. Among other text the tag stays as
    // written, while "#NOTE" beside it is still replaced.
    QTest::newRow("table tag among other text")
        << 0 << "#MARKS и #NOTE" << plainMarkup("#MARKS и с отличием");
    QTest::newRow("unknown type: text") << 9 << "#NOTE" << plainMarkup("с отличием");
}

void PreviewTest::tableFieldDecides()
{
    QFETCH(int, type);
    QFETCH(QString, value);
    QFETCH(QString, shown);
    const int form = insertTableForm();
    QJsonObject item = textItem(value, 10, 10, 300, 100);
    // insert() overwrites the type that textItem has already set.
    item.insert("type", type);
    insertBlank({ { "FORM_ID", form }, { "CONTENT", layout({ item }) } });
    const int id = insertDoc({ { "DOC_TYPE", form }, { "CONTENT", tableContent() } });
    runPreview(id, [&](PrinPreviewDialog *dialog) {
        QCOMPARE(sceneContent(previewScene(dialog)), QStringList { shown });
    });
}

void PreviewTest::qrCodeAtNaturalSize()
{
    // The first item is stored as 200 x 200 but must come out at one pixel per module, with its
    // fractional position kept. The second has no text; it still leaves an item on the scene,
    // holding a null pixmap.
    insertBlank({ { "FORM_ID", 1 },
        { "CONTENT", layout({ qrItem("#FNAME #LNAME", 40.5, 60, 200, 200), qrItem("", 300, 300) }) } });
    const int id = insertDoc({ { "DOC_TYPE", 1 } });
    runPreview(id, [&](PrinPreviewDialog *dialog) {
        // Version 12: 65 modules and a margin of four on each side. An empty text draws nothing.
        QCOMPARE(sceneContent(previewScene(dialog)),
            QStringList({ "pixmap:73x73@40.5,60", "pixmap:0x0@300,300" }));
    });
}

void PreviewTest::background_data()
{
    QTest::addColumn<QVariant>("path");
    QTest::addColumn<QStringList>("shown");
    const QString text = plainMarkup("Иванов");
    // A null QVariant of type String is stored as SQL NULL, unlike the empty string in the next
    // row; both mean no background.
    QTest::newRow("NULL") << QVariant(QVariant::String) << QStringList { text };
    QTest::newRow("empty") << QVariant("") << QStringList { text };
    QTest::newRow("missing file") << QVariant("blanks/none.png") << QStringList { text };
    // Opening it would wait for a writer for ever.
    QTest::newRow("FIFO") << QVariant("blanks/pipe.png") << QStringList { text };
    // 400 x 300 fitted into 1122 x 793 with its aspect kept, under everything.
    QTest::newRow("picture") << QVariant("blanks/scan.png") << QStringList { "pixmap:1057x793@0,0", text };
}

void PreviewTest::background()
{
    QFETCH(QVariant, path);
    QFETCH(QStringList, shown);
    QVERIFY(saveBackground("blanks/scan.png", QSize(400, 300)));
    // The FIFO and the picture are made for every row; only the stored path decides which of them,
    // if either, the preview is pointed at.
    FifoWatch fifo(QCoreApplication::applicationDirPath() + QStringLiteral("/blanks/pipe.png"));
    QVERIFY(fifo.isCreated());
    insertBlank({ { "FORM_ID", 1 }, { "BACKGROUND_IMG", path },
        { "CONTENT", layout({ textItem("#LNAME", 10, 10, 200, 40) }) } });
    const int id = insertDoc({ { "DOC_TYPE", 1 } });
    runPreview(id, [&](PrinPreviewDialog *dialog) { QCOMPARE(sceneContent(previewScene(dialog)), shown); });
    // Asked only after the preview has run: the right scene content alone would not show whether
    // something was left waiting on the pipe.
    QVERIFY(!fifo.readerBlocked());
}

void PreviewTest::contentThatIsNotJson_data()
{
    QTest::addColumn<QVariant>("blankContent");
    QTest::addColumn<QString>("documentContent");
    QTest::addColumn<QStringList>("shown");
    const QByteArray items
        = layout({ textItem("#LNAME #NOTE", 10, 10, 200, 40), textItem("#MARKS", 10, 60, 200, 40) });
    // Without a readable layout there is nothing to place, so the scene is empty however good the
    // document's content is.
    QTest::newRow("blank CONTENT not JSON") << QVariant("{fields: [") << tableContent() << QStringList();
    QTest::newRow("blank CONTENT NULL") << QVariant(QVariant::ByteArray) << tableContent() << QStringList();
    // The layout is still drawn. "#LNAME" comes from the document's own column and is filled in,
    // while tags that need CONTENT stay as written, even "#MARKS", which the form declares as a
    // table.
    QTest::newRow("document CONTENT not JSON") << QVariant(
        items) << "не JSON" << QStringList({ plainMarkup("Иванов #NOTE"), plainMarkup("#MARKS") });
    QTest::newRow("both readable") << QVariant(items) << tableContent()
                                   << QStringList({ plainMarkup("Иванов с отличием"), "table:2" });
}

void PreviewTest::contentThatIsNotJson()
{
    QFETCH(QVariant, blankContent);
    QFETCH(QString, documentContent);
    QFETCH(QStringList, shown);
    const int form = insertTableForm();
    insertBlank({ { "FORM_ID", form }, { "CONTENT", blankContent } });
    const int id = insertDoc({ { "DOC_TYPE", form }, { "CONTENT", documentContent } });
    runPreview(id, [&](PrinPreviewDialog *dialog) { QCOMPARE(sceneContent(previewScene(dialog)), shown); });
}

void PreviewTest::unreadableRowsLeaveSceneEmpty()
{
    insertBlank({ { "FORM_ID", 1 }, { "CONTENT", layout({ textItem("#LNAME", 10, 10, 200, 40) }) } });
    const int id = insertDoc({ { "DOC_TYPE", 1 } });
    runPreview(id, [&](PrinPreviewDialog *dialog) {
        QGraphicsScene *scene = previewScene(dialog);
        QCOMPARE(sceneContent(scene).size(), 1);
        // There is no blank 99. renderBlank must return false and also clear the scene, so that
        // the previous sheet cannot be taken for the requested one.
        QVERIFY(!dialog->renderBlank(scene, id, 99));
        QVERIFY(scene->items().isEmpty());
        // Fills the scene again; otherwise the last check would pass on a scene that was already
        // empty.
        QVERIFY(dialog->renderBlank(scene, id, 1));
        QVERIFY(!dialog->renderBlank(scene, 99, 1));
        QVERIFY(scene->items().isEmpty());
    });
}

void PreviewTest::printActionOpensSelectedDocument()
{
    insertBlank({ { "NAME", "Бланк аттестата" }, { "FORM_ID", 1 },
        { "CONTENT", layout({ textItem("#LNAME", 10, 10, 200, 40) }) } });
    MainWindow empty;
    QAction *print = nullptr;
    // Keeps the matching action, or stays nullptr when the toolbar has none, which the check below
    // catches.
    for (QAction *action : child<QToolBar>(&empty, "toolBar")->actions())
        print = action->text() == QStringLiteral("ПЕЧАТЬ") ? action : print;
    QVERIFY(print);
    {
        // An empty register: nothing opens.
        ModalDriver driver;
        // Nothing is expected of this driver, so any modal window counts as unexpected. The short
        // wait gives a dialog opened from the event loop time to appear.
        print->trigger();
        QTest::qWait(50);
        QVERIFY(driver.unexpected().isEmpty());
    }

    insertDoc({ { "DOC_TYPE", 1 }, { "LNAME", "Петров" } });
    const int second = insertDoc({ { "DOC_TYPE", 1 }, { "LNAME", "Сидоров" } });
    // Built after the documents are inserted, so that its table lists them.
    MainWindow window;
    auto *docs = child<QTableWidget>(&window, "docsWidget");
    for (int r = 0; r < docs->rowCount(); ++r) {
        // The row is found by the document id kept in the first column, so the test does not
        // depend on how the register sorts.
        if (docs->item(r, 0)->data(Qt::UserRole).toInt() == second)
            docs->setCurrentCell(r, 0);
    }
    // Each window has its own action; the one found earlier belongs to the empty window.
    for (QAction *action : child<QToolBar>(&window, "toolBar")->actions())
        print = action->text() == QStringLiteral("ПЕЧАТЬ") ? action : print;

    ModalDriver driver;
    QString shownFor;
    // Set up before trigger(), which does not return until the preview is closed. The content is
    // copied out here because the scene is not available afterwards.
    driver.expect<PrinPreviewDialog>([&](PrinPreviewDialog *dialog) {
        shownFor = sceneContent(previewScene(dialog)).join(';');
        QCOMPARE(dialog->parentWidget(), &window);
        dialog->reject();
    });
    print->trigger();
    QVERIFY(driver.allHandled());
    QCOMPARE(shownFor, plainMarkup("Сидоров"));
}

// QTEST_MAIN creates the QApplication that widgets need. The moc output is included below because
// the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(PreviewTest)
#include "tst_preview.moc"
