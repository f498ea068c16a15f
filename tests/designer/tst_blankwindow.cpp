// The designer window: its widgets, the page it draws, the items it adds, and what "Принять",
// "Отмена" and the close control leave in blanks.CONTENT.

#include "app/globals.h"
#include "designersupport.h"
#include "fifowatch.h"

#include <QAction>
#include <QGraphicsPixmapItem>
#include <QGraphicsTextItem>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSplitter>
#include <QStatusBar>
#include <QToolBar>
#include <QTreeWidget>

using namespace testsupport;
using namespace designersupport;

namespace {

// Drives the designer through its tool bar, placeholder tree, mouse and keys, then compares the
// scene with what is stored for the blank. A test inserts its row first, because constructing
// Designer loads the blank at once, and reads the row back after pressing a button. Loading stacks
// the stored items from the bottom up while saving writes the topmost first, so a load followed by
// a save reverses the array, and many expected lists here depend on that. Database faults are made
// by renaming or emptying a table before or after the load, depending on which of the two has to
// fail.
QGraphicsRectItem *pageOf(QGraphicsScene *scene)
{
    for (QGraphicsItem *item : scene->items(Qt::AscendingOrder)) {
        // The cast keeps the designer's fields out, so a field cannot be taken for the page even
        // if it reports the plain rectangle type.
        if (item->type() == QGraphicsRectItem::Type && !dynamic_cast<ResizableRectItem *>(item))
            return static_cast<QGraphicsRectItem *>(item);
    }
    return nullptr;
}

QGraphicsPixmapItem *backgroundOf(QGraphicsScene *scene)
{
    for (QGraphicsItem *item : scene->items(Qt::AscendingOrder)) {
        // A QR field holds its picture as a child pixmap item; the background is the one without a
        // parent.
        if (item->type() == QGraphicsPixmapItem::Type && !item->parentItem())
            return static_cast<QGraphicsPixmapItem *>(item);
    }
    return nullptr;
}

// The text must match exactly, including the line break inside labels such as "ДОБАВИТЬ\nТЕКСТ". A
// missing action aborts the run through qFatal, so callers use the result without a null check.
QAction *toolAction(BlankWindow *window, const QString &text)
{
    for (QAction *action : child<QToolBar>(window, "toolBarTop")->actions()) {
        if (action->text() == text)
            return action;
    }
    qFatal("no tool action");
    return nullptr;
}

void click(BlankWindow *window, const char *button)
{
    QTest::mouseClick(child<QPushButton>(window, button), Qt::LeftButton);
}

// Keeps the stored order, which is what the ordering tests compare. An item without a "value"
// shows up as an empty string and is not skipped.
QStringList values(const QJsonArray &fields)
{
    QStringList list;
    for (const QJsonValue &v : fields)
        list << v.toObject().value(QStringLiteral("value")).toString();
    return list;
}

// The search has to be recursive because the placeholders sit below the group entries. Returns
// null when nothing matches, so the caller must check.
QTreeWidgetItem *treeEntry(QTreeWidget *tree, const QString &text)
{
    const QList<QTreeWidgetItem *> found = tree->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
    return found.value(0);
}

void doubleClickEntry(QTreeWidget *tree, QTreeWidgetItem *entry)
{
    // A child of a collapsed group has no visible rectangle, so without expanding it there would
    // be no point to click. Scrolling then brings that point into the viewport.
    if (entry->parent())
        entry->parent()->setExpanded(true);
    tree->scrollToItem(entry);
    const QPoint at = tree->visualItemRect(entry).center();
    // The item view accepts a double click only on the item pressed before it, so a plain click
    // has to come first.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, at);
}

// "Принять" shows the save error box and leaves the window open.
bool acceptFailsAndStaysOpen(Designer &d)
{
    ModalDriver driver;
    QString title, text;
    // Registered before the click, since the message box blocks inside it until the driver
    // answers.
    driver.expectMessageBox(&title, &text);
    click(d.window.get(), "buttonAccept");
    return driver.allHandled() && driver.unexpected().isEmpty() && title == QStringLiteral("Ошибка")
        && text == QStringLiteral("Ошибка сохранения бланка: SQL Error") && d.window->isVisible();
}

} // namespace

// A slot ending in _data supplies the rows for the test of the same name. QtTest runs init and
// cleanup around each row, so every row starts with a newly created program folder.
class BlankWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void init() { QVERIFY(createProgramFolder()); }
    void cleanup() { removeProgramFolder(); }

    void widgets();
    void page_data();
    void page();
    void newItems_data();
    void newItems();
    void placeholderTree();
    void treeDoubleClick_data();
    void treeDoubleClick();
    void loadedItems();
    void saveOrder();
    void storedValuesBeyondLimits();
    void unreadableContentReplaced_data();
    void unreadableContentReplaced();
    void closeWritesNothing_data();
    void closeWritesNothing();
    void failedSaveKeepsWindow_data();
    void failedSaveKeepsWindow();
    void unreadBlankNotOverwritten();
};

void BlankWindowTest::widgets()
{
    Designer d(insertLayout({}));
    BlankWindow *w = d.window.get();
    QCOMPARE(w->objectName(), QStringLiteral("BlankWindow"));
    QCOMPARE(w->windowTitle(), QStringLiteral("Редактирование бланка"));
    // Only the start is compared: the window's sheet must begin with the shared one and a CRLF,
    // and may go on with rules of its own.
    QVERIFY(w->styleSheet().startsWith(baseStyleSheet + QStringLiteral("\r\n")));
    QCOMPARE(child<QSplitter>(w, "splitter")->count(), 3);
    auto *tree = child<QTreeWidget>(w, "blankTree");
    QCOMPARE(tree->columnCount(), 1);
    QVERIFY(tree->isHeaderHidden());
    QCOMPARE(tree->editTriggers(), QAbstractItemView::NoEditTriggers);
    QCOMPARE(tree->dragDropMode(), QAbstractItemView::DragOnly);
    QVERIFY(tree->alternatingRowColors());
    auto *table = d.properties();
    QCOMPARE(table->columnCount(), 2);
    QCOMPARE(table->horizontalHeaderItem(0)->text(), QStringLiteral("Свойство"));
    QCOMPARE(table->horizontalHeaderItem(1)->text(), QStringLiteral("Значение"));
    QVERIFY(table->horizontalHeader()->isHidden());
    QVERIFY(table->verticalHeader()->isHidden());
    QVERIFY(table->horizontalHeader()->stretchLastSection());
    QCOMPARE(table->selectionMode(), QAbstractItemView::SingleSelection);
    QCOMPARE(table->horizontalHeader()->defaultSectionSize(), 150);
    for (const char *name : { "buttonAccept", "buttonReject" }) {
        auto *button = child<QPushButton>(w, name);
        // Focus by click only, so the Tab key does not stop at these buttons.
        QCOMPARE(button->focusPolicy(), Qt::ClickFocus);
    }
    QCOMPARE(child<QPushButton>(w, "buttonAccept")->text(), QStringLiteral("Принять"));
    QCOMPARE(
        child<QPushButton>(w, "buttonAccept")->property("btnRole1").toString(), QStringLiteral("accept"));
    QCOMPARE(child<QPushButton>(w, "buttonReject")->text(), QStringLiteral("Отмена"));
    QCOMPARE(
        child<QPushButton>(w, "buttonReject")->property("btnRole1").toString(), QStringLiteral("reject"));
    QVERIFY(w->findChild<QStatusBar *>(QStringLiteral("statusBar")));
    QCOMPARE(d.view->parentWidget(), child<QWidget>(w, "horizontalLayoutWidget"));

    auto *bar = child<QToolBar>(w, "toolBarTop");
    QCOMPARE(w->toolBarArea(bar), Qt::TopToolBarArea);
    QVERIFY(!bar->isMovable());
    QCOMPARE(bar->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
    QCOMPARE(bar->iconSize(), QSize(40, 40));
    QStringList texts;
    for (QAction *action : bar->actions()) {
        texts << action->text();
        QVERIFY(!action->icon().isNull());
    }
    // Compares the whole list, so an added, missing or reordered action fails here too.
    QCOMPARE(texts,
        QStringList({ QStringLiteral("ДОБАВИТЬ\nТЕКСТ"), QStringLiteral("ДОБАВИТЬ\nТАБЛИЦУ"),
            QStringLiteral("ДОБАВИТЬ QR") }));

    // A fresh window, before anything resizes it.
    BlankWindow fresh;
    QCOMPARE(fresh.size(), QSize(939, 611));
}

void BlankWindowTest::page_data()
{
    QTest::addColumn<QVariantMap>("columns");
    QTest::addColumn<QSizeF>("page");
    QTest::addColumn<QSize>("background"); // of the scaled picture; empty when none
    // The arguments are the column values, with the sides in millimetres. The expected pixels
    // match 96 per inch with the fraction cut off: 297 / 25.4 * 96 = 1122.5 gives 1122, and 210
    // gives 793.7, so 793.
    auto row = [](int format, int orientation, int w, int h) {
        return QVariantMap { { QStringLiteral("PAPER_FORMAT"), format },
            { QStringLiteral("PAPER_ORIENTATION"), orientation }, { QStringLiteral("SIZE_WIDTH"), w },
            { QStringLiteral("SIZE_HEIGHT"), h } };
    };
    QTest::newRow("A4 landscape") << row(0, 0, 297, 210) << QSizeF(1122, 793) << QSize();
    QTest::newRow("A4 portrait") << row(0, 1, 210, 297) << QSizeF(793, 1122) << QSize();
    QTest::newRow("A5 portrait") << row(1, 1, 148, 210) << QSizeF(559, 793) << QSize();
    // Landscape does not turn this format: 100 x 150 mm stays 377 wide and 566 high.
    QTest::newRow("custom landscape, not swapped") << row(42, 0, 100, 150) << QSizeF(377, 566) << QSize();
    // The same 100 x 150 mm and orientation under another format number do come out turned, with
    // the longer side across.
    QTest::newRow("unknown format, landscape") << row(7, 0, 100, 150) << QSizeF(566, 377) << QSize();
    QVariantMap withPicture = row(0, 0, 297, 210);
    withPicture.insert(QStringLiteral("BACKGROUND_IMG"), QStringLiteral("blanks/form.png"));
    // 600 x 300 into 1122 x 793, keeping the aspect ratio.
    QTest::newRow("background scaled by the size columns")
        << withPicture << QSizeF(1122, 793) << QSize(1122, 561);
    // A picture file that does not exist must still leave a page of the right size.
    QVariantMap missing = row(0, 0, 297, 210);
    missing.insert(QStringLiteral("BACKGROUND_IMG"), QStringLiteral("blanks/none.png"));
    QTest::newRow("missing background") << missing << QSizeF(1122, 793) << QSize();
    // Opening a FIFO for reading waits until someone writes to it, so a designer that opened this
    // path like an ordinary file would hang.
    QVariantMap fifo = row(0, 0, 297, 210);
    fifo.insert(QStringLiteral("BACKGROUND_IMG"), QStringLiteral("blanks/pipe.png"));
    QTest::newRow("FIFO as background") << fifo << QSizeF(1122, 793) << QSize();
}

void BlankWindowTest::page()
{
    QFETCH(QVariantMap, columns);
    QFETCH(QSizeF, page);
    QFETCH(QSize, background);
    // Twice as wide as high, so the width is the limit: 1122 / 600 = 1.87, and 300 * 1.87 = 561,
    // well below the page height of 793.
    QImage picture(600, 300, QImage::Format_RGB32);
    picture.fill(Qt::gray);
    QVERIFY(picture.save(QCoreApplication::applicationDirPath() + QStringLiteral("/blanks/form.png")));
    // Has to exist before the designer is built, because the background is loaded in that step. It
    // is created for all rows, though just one names it.
    FifoWatch fifo(QCoreApplication::applicationDirPath() + QStringLiteral("/blanks/pipe.png"));
    QVERIFY(fifo.isCreated());

    Designer d(insertLayout({}, columns));
    QVERIFY(!fifo.readerBlocked());
    QCOMPARE(d.scene->sceneRect(), QRectF(QPointF(0, 0), page));
    QGraphicsRectItem *pageItem = pageOf(d.scene);
    QVERIFY(pageItem);
    QCOMPARE(pageItem->rect(), QRectF(QPointF(0, 0), page));
    QCOMPARE(pageItem->pen().color(), QColor(Qt::black));
    QCOMPARE(pageItem->brush(), QBrush(Qt::white, Qt::SolidPattern));
    QVERIFY(!(pageItem->flags() & QGraphicsItem::ItemIsSelectable));
    QGraphicsPixmapItem *back = backgroundOf(d.scene);
    QVERIFY(back);
    QCOMPARE(back->pos(), QPointF(0, 0));
    // Without a usable picture the background item is still in the scene, holding an empty pixmap
    // of 0 x 0.
    QCOMPARE(back->pixmap().size(), background.isEmpty() ? QSize(0, 0) : background);
    // With equal z values the insertion order decides the stacking. Index 1 of the bottom-up list
    // leaves exactly one item below the picture, so it covers the page and lies under fields added
    // later.
    QVERIFY(back->zValue() == pageItem->zValue() && d.scene->items(Qt::AscendingOrder).indexOf(back) == 1);
}

// Alignment 2 goes with centred text and 0 with text in the top-left corner. The QR item stores 2
// as well, although its picture has a fixed place in the frame.
void BlankWindowTest::newItems_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("expected"); // stored keys besides the geometry
    QTest::addColumn<QString>("alignment"); // where the content sits: "centre", "corner", "picture"
    QTest::newRow("text") << "ДОБАВИТЬ\nТЕКСТ"
                          << R"({"type":0,"value":"#LNAME","h_align":2,"v_align":2,"line_spacing":"1",)"
                             R"("font":"Times New Roman","font_size":11})"
                          << "centre";
    // Tables alone carry column widths, column alignments and a row range, so these keys must be
    // missing from the other two kinds.
    QTest::newRow("table") << "ДОБАВИТЬ\nТАБЛИЦУ"
                           << R"({"type":2,"value":"#TABLE","h_align":0,"v_align":0,"line_spacing":"1",)"
                              R"("font":"Times New Roman","font_size":11,"columns_width":[150],)"
                              R"("columns_align":[0],"row_from":1,"row_to":10})"
                           << "corner";
    QTest::newRow("QR") << "ДОБАВИТЬ QR"
                        << R"({"type":1,"value":"#LNAME #FNAME #MNAME","h_align":2,"v_align":2,)"
                           R"("line_spacing":"1","font":"Times New Roman","font_size":11})"
                        << "picture";
}

void BlankWindowTest::newItems()
{
    QFETCH(QString, action);
    QFETCH(QString, expected);
    QFETCH(QString, alignment);
    const int id = insertLayout({});
    Designer d(id);
    toolAction(d.window.get(), action)->trigger();

    QCOMPARE(d.fields().size(), 1);
    ResizableRectItem *field = d.fields().first();
    // A new item is selected at once, which is why the property table is already filled on the
    // next line.
    QCOMPARE(d.selected(), field);
    // The table item has one property row more than text and QR.
    QCOMPARE(d.properties()->rowCount(), alignment == QLatin1String("corner") ? 12 : 11);
    QVERIFY(field->flags() & QGraphicsItem::ItemIsSelectable);
    QVERIFY(field->flags() & QGraphicsItem::ItemIsFocusable);
    QVERIFY(field->flags() & QGraphicsItem::ItemIsMovable);
    // Placed 10 to 59 view pixels from the view's corner.
    const QPointF low = d.view->mapToScene(QPoint(10, 10)), high = d.view->mapToScene(QPoint(59, 59));
    // Both limits are mapped from view pixels to the scene, so the check holds wherever the view
    // is scrolled. It is a range because the exact spot is not fixed.
    QVERIFY(field->pos().x() >= low.x() && field->pos().x() <= high.x());
    QVERIFY(field->pos().y() >= low.y() && field->pos().y() <= high.y());
    QCOMPARE(field->childItems().size(), 1);
    QGraphicsItem *content = field->childItems().first();
    if (alignment == QLatin1String("picture")) {
        // The 96 pixel picture has a margin of 1 on each side: 96 + 2 * 1 = 98.
        QCOMPARE(field->rect(), QRectF(0, 0, 98, 98));
        auto *picture = qgraphicsitem_cast<QGraphicsPixmapItem *>(content);
        QVERIFY(picture);
        QCOMPARE(picture->pos(), QPointF(1, 1));
        QCOMPARE(picture->pixmap().size(), QSize(96, 96));
    } else {
        auto *text = qgraphicsitem_cast<QGraphicsTextItem *>(content);
        QVERIFY(text);
        QCOMPARE(text->font().family(), QFont(QStringLiteral("Times New Roman")).family());
        QCOMPARE(text->font().pointSize(), 11);
        QVERIFY(field->rect().width() >= 200 && field->rect().height() >= 50);
        const QRectF r = field->rect(), c = text->boundingRect();
        // The centred offset is cut to whole pixels. In a frame 200 wide, a text 61 wide would sit
        // at int(139 / 2) = 69, not 69.5.
        const QPointF at = alignment == QLatin1String("corner")
            ? QPointF(0, 0)
            : QPointF(int((r.width() - c.width()) / 2), int((r.height() - c.height()) / 2));
        QCOMPARE(text->pos(), at);
    }

    click(d.window.get(), "buttonAccept");
    // Accepting hides the window but keeps its scene, so the field can still be compared with the
    // stored numbers below.
    QVERIFY(!d.window->isVisible());
    const Stored stored = storedContent(id);
    QCOMPARE(stored.type, QStringLiteral("blob"));
    // Parsing the bytes and writing them out compactly must give the same bytes, which proves that
    // the stored JSON has no extra white space.
    QCOMPARE(stored.bytes, QJsonDocument::fromJson(stored.bytes).toJson(QJsonDocument::Compact));
    const QJsonArray fields = storedFields(id);
    QCOMPARE(fields.size(), 1);
    QJsonObject item = fields.first().toObject();
    QCOMPARE(item.value(QStringLiteral("pos_x")).toDouble(), field->pos().x());
    QCOMPARE(item.value(QStringLiteral("pos_y")).toDouble(), field->pos().y());
    QCOMPARE(item.value(QStringLiteral("size_w")).toDouble(), field->rect().width());
    QCOMPARE(item.value(QStringLiteral("size_h")).toDouble(), field->rect().height());
    // The geometry varies from run to run and was compared above. With it removed, the rest must
    // match as a whole object, so a surplus key fails as well as a missing one.
    for (const char *geometry : { "pos_x", "pos_y", "size_w", "size_h" })
        item.remove(QLatin1String(geometry));
    QCOMPARE(item, json(expected.toUtf8().constData()));
}

void BlankWindowTest::placeholderTree()
{
    // Covers a text field, a table field and a field without a type; the last one has to be
    // treated as type 0.
    const int form = insertForm(QStringLiteral("Аттестат"), QString(),
        QStringLiteral(R"({"fields":[{"type":0,"name":"Школа","tag":"#SCHOOL"},)"
                       R"({"type":4,"name":"Оценки","tag":"#MARKS"},{"name":"Без типа","tag":"#X"}]})"));
    Designer d(insertLayout({}, { { QStringLiteral("FORM_ID"), form } }));
    auto *tree = child<QTreeWidget>(d.window.get(), "blankTree");
    QStringList shown;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem *group = tree->topLevelItem(i);
        QVERIFY(!group->isExpanded());
        // A group carries no tag, which leaves a double click on it nothing to add.
        QVERIFY(!group->data(1, Qt::UserRole).isValid());
        QStringList children;
        for (int c = 0; c < group->childCount(); ++c)
            children << group->child(c)->text(0) + QLatin1Char('=')
                    + group->child(c)->data(1, Qt::UserRole).toString();
        shown << group->text(0) + QStringLiteral(": ") + children.join(QLatin1Char(';'));
    }
    // The built-in groups hold the bare tag, while the form's own fields hold the tag and the type
    // joined by a comma, as in "#MARKS,4". Code reading this data has to cope with both shapes.
    QCOMPARE(shown,
        QStringList(
            { QStringLiteral("Организация: Название огранизации ВП=#ORG_NAME_1;Название организации "
                             "ПП=#ORG_NAME_2;Регион (область)=#ORG_REGION;Населённый пункт=#ORG_LOCALITY;"
                             "Полное имя директора=#ORG_DIRECTOR;Сокращенное имя "
                             "директора=#ORG_DIRECTOR_SHORT"),
                QStringLiteral(
                    "Основные поля: Фамилия=#LNAME;Имя=#FNAME;Отчество=#MNAME;Дата рождения=#BIRTH_DATE;"
                    "Дата выдачи=#ISSUE_DATE;Дата изменения=#EDIT_DATE;Серия бланка=#BLANK_SER;"
                    "Номер бланка=#BLANK_NO;Дубликат=#DUPLICATE"),
                QStringLiteral("Дополнительные поля: Школа=#SCHOOL,0;Оценки=#MARKS,4;Без типа=#X,0") }));

    // A form that is gone, or a FORM_ID that cannot be read, leaves the own fields empty.
    Designer gone(insertLayout({}, { { QStringLiteral("FORM_ID"), form + 100 } }));
    auto *goneTree = child<QTreeWidget>(gone.window.get(), "blankTree");
    QCOMPARE(goneTree->topLevelItemCount(), 3);
    QCOMPARE(goneTree->topLevelItem(2)->childCount(), 0);

    // Renaming the table makes the query itself fail, unlike the missing row above. All three
    // groups must still appear, and the failure must be logged.
    QVERIFY(QSqlQuery().exec(QStringLiteral("ALTER TABLE forms RENAME TO forms_gone")));
    // Starts before the designer is built, because the tree is loaded during construction.
    LogCapture log;
    Designer unreadable(insertLayout({}, { { QStringLiteral("FORM_ID"), form } }));
    auto *unreadableTree = child<QTreeWidget>(unreadable.window.get(), "blankTree");
    QCOMPARE(unreadableTree->topLevelItemCount(), 3);
    QCOMPARE(unreadableTree->topLevelItem(2)->childCount(), 0);
    QVERIFY(log.contains(QStringLiteral("Unable to execute select items query")));
}

void BlankWindowTest::treeDoubleClick_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<int>("type"); // -1: nothing added
    QTest::addColumn<QString>("value");
    QTest::newRow("record field") << "Фамилия" << 0 << "#LNAME";
    QTest::newRow("organisation field") << "Сокращенное имя директора" << 0 << "#ORG_DIRECTOR_SHORT";
    QTest::newRow("own text field") << "Школа" << 0 << "#SCHOOL";
    // The form's type 4 turns into layout type 2, the table; the two numberings are not the same.
    QTest::newRow("own table field") << "Оценки" << 2 << "#MARKS";
    QTest::newRow("group entry") << "Основные поля" << -1 << "";
}

void BlankWindowTest::treeDoubleClick()
{
    QFETCH(QString, entry);
    QFETCH(int, type);
    QFETCH(QString, value);
    const int form = insertForm(QStringLiteral("Аттестат"), QString(),
        QStringLiteral(R"({"fields":[{"type":0,"name":"Школа","tag":"#SCHOOL"},)"
                       R"({"type":4,"name":"Оценки","tag":"#MARKS"}]})"));
    Designer d(insertLayout({}, { { QStringLiteral("FORM_ID"), form } }));
    auto *tree = child<QTreeWidget>(d.window.get(), "blankTree");
    QTreeWidgetItem *item = treeEntry(tree, entry);
    QVERIFY(item);
    doubleClickEntry(tree, item);
    // A group entry must add nothing, so there is no item left to examine.
    if (type < 0) {
        QVERIFY(d.fields().isEmpty());
        return;
    }
    QCOMPARE(d.fields().size(), 1);
    // Placed as the tool bar places its items: 10 to 59 view pixels from the view's corner.
    const QPointF pos = d.fields().first()->pos();
    const QPointF low = d.view->mapToScene(QPoint(10, 10)), high = d.view->mapToScene(QPoint(59, 59));
    QVERIFY2(pos.x() >= low.x() && pos.x() <= high.x() && pos.y() >= low.y() && pos.y() <= high.y(),
        qPrintable(QStringLiteral("at %1, %2").arg(pos.x()).arg(pos.y())));
    // Takes the field as it would be stored, without saving the blank.
    const QJsonObject stored = fieldLayoutItem(d.fields().first());
    QCOMPARE(stored.value(QStringLiteral("type")).toInt(), type);
    QCOMPARE(stored.value(QStringLiteral("value")).toString(), value);
    QCOMPARE(stored.contains(QStringLiteral("columns_width")), type == 2);
    // value(0) gives null when the frame has no content, and the cast passes null on, so a missing
    // text fails the check instead of crashing.
    auto *text = qgraphicsitem_cast<QGraphicsTextItem *>(d.fields().first()->childItems().value(0));
    QVERIFY(text);
    QCOMPARE(text->toPlainText(), value);
}

void BlankWindowTest::loadedItems()
{
    // The frame is not square, to show which side decides the size of the code.
    QJsonObject qr = textItem(QStringLiteral("#LNAME"), 300, 40, 120, 80, 1);
    QJsonObject right = textItem(QStringLiteral("Справа"), 20, 300, 300, 100);
    right.insert(QStringLiteral("h_align"), 1);
    right.insert(QStringLiteral("v_align"), 1);
    right.insert(QStringLiteral("font_size"), 20);
    right.insert(QStringLiteral("font"), QStringLiteral("DejaVu Sans"));
    QJsonObject table = textItem(QStringLiteral("#MARKS"), 20, 500, 300, 100, 2);
    table.insert(QStringLiteral("h_align"), 0);
    table.insert(QStringLiteral("v_align"), 0);
    QJsonObject unknown = textItem(QStringLiteral("?"), 500, 500, 100, 100, 7);
    const int id = insertLayout({ qr, right, table, unknown });
    Designer d(id);
    const QList<ResizableRectItem *> fields = d.fields();
    QCOMPARE(fields.size(), 4);
    // Loading leaves nothing selected, unlike adding an item.
    QVERIFY(d.scene->selectedItems().isEmpty());

    auto *picture = qgraphicsitem_cast<QGraphicsPixmapItem *>(fields.at(0)->childItems().value(0));
    QVERIFY(picture);
    // The shorter side of the 120 x 80 frame counts, less 1 pixel of margin on both sides: 80 - 2
    // = 78.
    QCOMPARE(picture->pixmap().size(), QSize(78, 78));
    QCOMPARE(picture->pos(), QPointF(1, 1));
    QCOMPARE(fields.at(0)->pos(), QPointF(300, 40));

    auto *text = qgraphicsitem_cast<QGraphicsTextItem *>(fields.at(1)->childItems().value(0));
    QVERIFY(text);
    QCOMPARE(text->toPlainText(), QStringLiteral("Справа"));
    QCOMPARE(text->font().pointSize(), 20);
    // Alignment 1 pushes the text to the right and bottom edges: the offset is the frame size less
    // the text size, cut to whole pixels.
    QCOMPARE(text->pos(),
        QPointF(int(300 - text->boundingRect().width()), int(100 - text->boundingRect().height())));

    auto *tableText = qgraphicsitem_cast<QGraphicsTextItem *>(fields.at(2)->childItems().value(0));
    QVERIFY(tableText);
    QCOMPARE(tableText->pos(), QPointF(0, 0));

    // An unknown type is an empty frame: the property table shows it but saving drops it.
    QVERIFY(fields.at(3)->childItems().isEmpty());
    QCOMPARE(fields.at(3)->rect(), QRectF(0, 0, 100, 100));
    // A press and release in the middle of the frame selects it and fills the property table.
    d.press(fields.at(3)->mapToScene(50, 50));
    d.release(fields.at(3)->mapToScene(50, 50));
    QCOMPARE(d.properties()->rowCount(), 11);
    // Editing a property of an unknown type must have no effect, so the frame stays where it was
    // loaded.
    d.properties()->item(1, 1)->setText(QStringLiteral("5"));
    QCOMPARE(fields.at(3)->pos(), QPointF(500, 500));

    click(d.window.get(), "buttonAccept");
    // Three of the four items are left, in the reverse of their loading order.
    QCOMPARE(values(storedFields(id)),
        QStringList({ QStringLiteral("#MARKS"), QStringLiteral("Справа"), QStringLiteral("#LNAME") }));
}

// The text is added first and the QR lands on top of it, so the QR is stored first. Loading then
// puts the QR at the bottom, and an accept without edits turns the two around again. The items
// themselves must survive that round trip unchanged, key by key.
void BlankWindowTest::saveOrder()
{
    const int id = insertLayout({});
    {
        // The inner scope destroys this designer before the next one opens the same blank.
        Designer d(id);
        toolAction(d.window.get(), QStringLiteral("ДОБАВИТЬ\nТЕКСТ"))->trigger();
        toolAction(d.window.get(), QStringLiteral("ДОБАВИТЬ QR"))->trigger();
        click(d.window.get(), "buttonAccept");
    }
    QCOMPARE(values(storedFields(id)),
        QStringList({ QStringLiteral("#LNAME #FNAME #MNAME"), QStringLiteral("#LNAME") }));
    const QJsonArray first = storedFields(id);
    {
        Designer d(id);
        QCOMPARE(d.fields().size(), 2);
        click(d.window.get(), "buttonAccept");
    }
    const QJsonArray second = storedFields(id);
    QCOMPARE(second.size(), 2);
    QCOMPARE(second.at(0), first.at(1));
    QCOMPARE(second.at(1), first.at(0));
}

// Numbers no mouse can make: drawn within the designer's limits, and stored as they were until
// the operator changes them.
void BlankWindowTest::storedValuesBeyondLimits()
{
    const QJsonObject qr = textItem(QStringLiteral("#LNAME"), 100, 100, 20000, 20000, 1);
    // Close to the largest double, about 1.8e308: adding two such numbers already overflows to
    // infinity, so the position has to be limited before it is used for drawing.
    const QJsonObject far = textItem(QStringLiteral("Далеко"), 1e308, -1e308, 1e308, 50);
    const int id = insertLayout({ qr, far });
    {
        Designer d(id);
        const QList<ResizableRectItem *> fields = d.fields();
        QCOMPARE(fields.size(), 2);
        QCOMPARE(fields.at(0)->pos(), QPointF(100, 100));
        // A side of 20000 is drawn as 1000, and the picture in it as 1000 - 2 = 998.
        QCOMPARE(fields.at(0)->rect(), QRectF(0, 0, 1000, 1000));
        auto *picture = qgraphicsitem_cast<QGraphicsPixmapItem *>(fields.at(0)->childItems().value(0));
        QVERIFY(picture);
        QCOMPARE(picture->pixmap().size(), QSize(998, 998));
        // Within a few page sizes of the 1122 x 793 sheet.
        const QRectF reach(-4 * 1122, -4 * 793, 9 * 1122, 9 * 793);
        QVERIFY2(reach.contains(fields.at(1)->pos()),
            qPrintable(
                QStringLiteral("at %1, %2").arg(fields.at(1)->pos().x()).arg(fields.at(1)->pos().y())));
        QCOMPARE(fields.at(1)->rect(), QRectF(0, 0, 1000, 50));
        // A click on a field changes nothing of it.
        d.press(fields.at(0)->mapToScene(500, 500));
        d.release(fields.at(0)->mapToScene(500, 500));
        // The property table shows the drawn size, not the stored 20000, yet showing it must not
        // count as an edit.
        QCOMPARE(d.cell(3), QStringLiteral("1000"));
        click(d.window.get(), "buttonAccept");
    }
    // Both items come back with their original numbers; just their order is reversed.
    QCOMPARE(storedFields(id), QJsonArray({ far, qr }));

    {
        // The previous save put the far item first, so it is now fields() index 0.
        Designer d(id);
        // Moved sideways: its new x is stored, its y and width stay as they were.
        ResizableRectItem *moved = d.fields().value(0);
        QVERIFY(moved);
        const QPointF drawnAt = moved->pos();
        d.scene->clearSelection();
        // Selected through the scene and not with the mouse, so the key press is the sole thing
        // that can change the field.
        moved->setSelected(true);
        // Shift with an arrow key moves the field by one unit, as the expected x shows.
        d.key(Qt::Key_Right, Qt::ShiftModifier);
        click(d.window.get(), "buttonAccept");
        QJsonObject expected = far;
        // The step starts from the drawn x, not from 1e308, where adding 1 would be lost in
        // rounding. The untouched y and width keep their stored values.
        expected.insert(QStringLiteral("pos_x"), drawnAt.x() + 1);
        QCOMPARE(storedFields(id), QJsonArray({ qr, expected }));
    }
}

void BlankWindowTest::unreadableContentReplaced_data()
{
    QTest::addColumn<QVariant>("content");
    // An invalid variant is left out of the insert below, so the column stays unset. The next row
    // stores an empty value instead.
    QTest::newRow("NULL") << QVariant();
    QTest::newRow("empty") << QVariant(QByteArray(""));
    // Cut off in the middle of an item, so the parser rejects it as a whole.
    QTest::newRow("not JSON") << QVariant(QByteArray("{\"fields\":[{\"type\":0"));
    // Valid JSON, but without the "fields" key the designer reads.
    QTest::newRow("no fields") << QVariant(QStringLiteral("{\"items\":[]}"));
}

void BlankWindowTest::unreadableContentReplaced()
{
    QFETCH(QVariant, content);
    QVariantMap columns;
    if (content.isValid())
        columns.insert(QStringLiteral("CONTENT"), content);
    const int id = insertLayout({}, columns);
    {
        Designer d(id);
        QVERIFY(pageOf(d.scene));
        QVERIFY(d.fields().isEmpty());
        click(d.window.get(), "buttonAccept");
        QVERIFY(!d.window->isVisible());
    }
    // Accepting an empty sheet writes an empty array in place of the old content, and the next
    // designer can load that and add to it.
    QCOMPARE(storedContent(id).bytes, QByteArray("{\"fields\":[]}"));
    {
        Designer d(id);
        toolAction(d.window.get(), QStringLiteral("ДОБАВИТЬ\nТАБЛИЦУ"))->trigger();
        click(d.window.get(), "buttonAccept");
    }
    QCOMPARE(values(storedFields(id)), QStringList { QStringLiteral("#TABLE") });
}

void BlankWindowTest::closeWritesNothing_data()
{
    QTest::addColumn<bool>("byButton");
    QTest::newRow("Отмена") << true;
    QTest::newRow("close control") << false;
}

void BlankWindowTest::closeWritesNothing()
{
    QFETCH(bool, byButton);
    const int id = insertLayout({ textItem(QStringLiteral("A"), 100, 100, 200, 50) });
    const Stored before = storedContent(id);
    Designer d(id);
    // Attached before the window closes; the signal must come exactly once on either path.
    QSignalSpy closed(d.window.get(), &BlankWindow::closed);
    toolAction(d.window.get(), QStringLiteral("ДОБАВИТЬ QR"))->trigger();
    // The loaded text is the bottom-most field, as the QR was added after it.
    ResizableRectItem *a = d.fields().first();
    // Grabs the centre of the 200 x 50 frame and moves it by 50 in both directions, so 100, 100
    // becomes 150, 150. That leaves a real unsaved edit to be discarded.
    d.drag(a->mapToScene(100, 25), a->mapToScene(150, 75));
    QCOMPARE(a->pos(), QPointF(150, 150));
    if (byButton)
        click(d.window.get(), "buttonReject");
    else
        QVERIFY(d.window->close());
    QVERIFY(!d.window->isVisible());
    QCOMPARE(closed.count(), 1);
    QCOMPARE(storedContent(id).bytes, before.bytes);
}

void BlankWindowTest::failedSaveKeepsWindow_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("statement fails") << "ALTER TABLE blanks RENAME TO blanks_gone";
    // No row is left to write to. That must count as a failed save just like an SQL error, with
    // the same message box.
    QTest::newRow("blank deleted meanwhile") << "DELETE FROM blanks";
}

void BlankWindowTest::failedSaveKeepsWindow()
{
    QFETCH(QString, fault);
    const int id = insertLayout({ textItem(QStringLiteral("A"), 100, 100, 200, 50) });
    Designer d(id);
    toolAction(d.window.get(), QStringLiteral("ДОБАВИТЬ QR"))->trigger();
    // The fault comes after loading, so the save is what fails.
    QVERIFY(QSqlQuery().exec(fault));

    QVERIFY(acceptFailsAndStaysOpen(d));
    // The loaded text and the new QR are both still there, so the operator loses no work.
    QCOMPARE(d.fields().size(), 2);

    if (fault.startsWith(QLatin1String("ALTER"))) {
        // Once the table is back, the same edits save and the window closes.
        QVERIFY(QSqlQuery().exec(QStringLiteral("ALTER TABLE blanks_gone RENAME TO blanks")));
        click(d.window.get(), "buttonAccept");
        QVERIFY(!d.window->isVisible());
        QCOMPARE(values(storedFields(id)),
            QStringList({ QStringLiteral("#LNAME #FNAME #MNAME"), QStringLiteral("A") }));
    } else {
        // The failed save must not bring the deleted blank back as a new row.
        QCOMPARE(countRows(QStringLiteral("blanks")), 0);
    }
}

void BlankWindowTest::unreadBlankNotOverwritten()
{
    const int id = insertLayout({ textItem(QStringLiteral("A"), 100, 100, 200, 50) });
    const Stored before = storedContent(id);
    // Renamed before the designer is built, so here the load fails, not the save.
    QVERIFY(QSqlQuery().exec(QStringLiteral("ALTER TABLE blanks RENAME TO blanks_gone")));
    LogCapture log;
    Designer d(id);
    QVERIFY(log.contains(QStringLiteral("Unable to execute select from blanks")));
    // After a failed load not even the page is drawn.
    QVERIFY(d.scene->items().isEmpty());
    // With the table back, a save could reach the row again. The designer has to refuse on its
    // own, because it never read the content it would replace.
    QVERIFY(QSqlQuery().exec(QStringLiteral("ALTER TABLE blanks_gone RENAME TO blanks")));

    toolAction(d.window.get(), QStringLiteral("ДОБАВИТЬ\nТЕКСТ"))->trigger();
    QCOMPARE(d.fields().size(), 1);
    // The new text is on the sheet, yet accepting reports an error and the stored bytes stay as
    // they were.
    QVERIFY(acceptFailsAndStaysOpen(d));
    QCOMPARE(storedContent(id).bytes, before.bytes);

    // Rejecting must still work, or the operator could not leave this window by its buttons.
    click(d.window.get(), "buttonReject");
    QVERIFY(!d.window->isVisible());
    QCOMPARE(storedContent(id).bytes, before.bytes);
}

// The test class is declared in this .cpp, so the code moc generates for its Q_OBJECT has to be
// included here, after the class.
QTEST_MAIN(BlankWindowTest)
#include "tst_blankwindow.moc"
