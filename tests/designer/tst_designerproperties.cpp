// The designer's property table: the rows it shows for a field and what each edit stores.

#include "designersupport.h"
#include "layouts/tablelayoutdialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontComboBox>
#include <QGraphicsPixmapItem>
#include <QGraphicsTextItem>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QToolBar>

using namespace testsupport;
using namespace designersupport;

namespace {

// Clicks the middle of the field, press and release at the same scene point, so the selection
// comes from mouse handling as it would for a user and the table fills as a result. The middle
// keeps clear of the edge band that starts a resize, and with no move between the two events the
// field stays where it is. The field must not be null.
void select(Designer &d, ResizableRectItem *field)
{
    const QPointF at = field->mapToScene(field->rect().center());
    d.press(at);
    d.release(at);
}

// The content of a field is its first child item. A null image comes back when there is no child
// or when the child is not a pixmap, so a text field gives QImage() instead of a crash.
QImage pictureOf(ResizableRectItem *field)
{
    // value(0) yields null on an empty child list, where first() would assert, and
    // qgraphicsitem_cast passes a null on.
    auto *picture = qgraphicsitem_cast<QGraphicsPixmapItem *>(field->childItems().value(0));
    return picture ? picture->pixmap().toImage() : QImage();
}

// Null for a field whose first child is not a text item, such as a QR field. Callers dereference
// the result directly, so they call it for text fields alone.
QGraphicsTextItem *textOf(ResizableRectItem *field)
{
    return qgraphicsitem_cast<QGraphicsTextItem *>(field->childItems().value(0));
}

// The row is the position in the table, not the id kept in Qt::UserRole. The two agree up to row 8
// and then part: row 9 holds id 11 (line spacing), row 10 holds id 9 (the flourish) and row 11
// holds id 10 (the columns button). The result is null when the cell has no widget or one of
// another class.
template<class T> T *editor(Designer &d, int row)
{
    return qobject_cast<T *>(d.properties()->cellWidget(row, 1));
}

} // namespace

// The tests share one path: insertLayout() stores the items and returns an id, Designer opens that
// id, a click or drag selects a field, and the edit goes through the cell or its widget. The
// outcome is read from fieldLayoutItem(), the JSON kept with the field, and from the graphics
// items. Tests that also check saving press buttonAccept and read storedFields() with the same id,
// so the id has to be kept from the insert.
class DesignerPropertiesTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every data row as well as every plain test, so the layouts stored by one row
    // cannot be seen by the next. A failure here skips the test body.
    void init() { QVERIFY(createProgramFolder()); }
    void cleanup() { removeProgramFolder(); }

    void rows_data();
    void rows();
    void pageClickEmpties();
    void editors_data();
    void editors();
    void qrEditorsKeepPicture();
    void typedCells_data();
    void typedCells();
    void textCell_data();
    void textCell();
    void qrPictureFollowsSize();
    void dragUpdatesCellsNotItem();
    void tableColumns_data();
    void tableColumns();
};

void DesignerPropertiesTest::rows_data()
{
    QTest::addColumn<QJsonObject>("item");
    QTest::addColumn<QStringList>("shown"); // name=id=value per row
    // The fractions are deliberate: the cells show 33.6 as 33 and 40.9 as 40, so values are cut
    // and not rounded. The same item is compared again after the table is filled, which would
    // expose a cut value written back to the field.
    QJsonObject text = textItem(QStringLiteral("#LNAME"), 33.6, 40.9, 200.7, 50.2);
    QTest::newRow("text") << text
                          << QStringList { "Текст=0=#LNAME", "X=1=33", "Y=2=40", "Ширина=3=200",
                                 "Высота=4=50", "Выравнивание X=5=По центру", "Выравнивание Y=6=По центру",
                                 "Шрифт=7=Times New Roman", "Размер шрифта=8=11",
                                 "Межстрочный интервал=11=1,0", "Росчерк=9=0" };
    // Every setting here differs from the text row where it can: right is index 1, top is index 0,
    // spacing is "2,0" and the flourish is on. A table that showed defaults instead of the item's
    // own values would fail.
    QJsonObject qr = textItem(QStringLiteral("#LNAME #FNAME"), 100, 100, 98, 98, 1);
    qr.insert(QStringLiteral("f_cut"), 1);
    qr.insert(QStringLiteral("h_align"), 1);
    qr.insert(QStringLiteral("v_align"), 0);
    qr.insert(QStringLiteral("line_spacing"), QStringLiteral("2,0"));
    QTest::newRow("QR") << qr
                        << QStringList { "Текст=0=#LNAME #FNAME", "X=1=100", "Y=2=100", "Ширина=3=98",
                               "Высота=4=98", "Выравнивание X=5=Справа", "Выравнивание Y=6=Сверху",
                               "Шрифт=7=Times New Roman", "Размер шрифта=8=11", "Межстрочный интервал=11=2,0",
                               "Росчерк=9=1" };
    // Type 2 adds a twelfth row with the columns button, placed last. Left is index 0 and bottom
    // is index 1.
    QJsonObject table = textItem(QStringLiteral("#MARKS"), 100, 100, 300, 60, 2);
    table.insert(QStringLiteral("line_spacing"), QStringLiteral("1,5"));
    table.insert(QStringLiteral("h_align"), 0);
    table.insert(QStringLiteral("v_align"), 1);
    // A missing font size must show as 0, and showing it must not add the key to the item.
    table.remove(QStringLiteral("font_size"));
    QTest::newRow("table") << table
                           << QStringList { "Текст=0=#MARKS", "X=1=100", "Y=2=100", "Ширина=3=300",
                                  "Высота=4=60", "Выравнивание X=5=Слева", "Выравнивание Y=6=Снизу",
                                  "Шрифт=7=Times New Roman", "Размер шрифта=8=0",
                                  "Межстрочный интервал=11=1,5", "Росчерк=9=0", "Столбцы=10=Изменить" };
}

void DesignerPropertiesTest::rows()
{
    QFETCH(QJsonObject, item);
    QFETCH(QStringList, shown);
    Designer d(insertLayout({ item }));
    select(d, d.fields().first());
    QTableWidget *table = d.properties();
    QStringList rows;
    // Turns each row into one "name=id=value" string, so a single list comparison covers the
    // wording, the ids, the values and the order of the rows.
    for (int r = 0; r < table->rowCount(); ++r) {
        const QTableWidgetItem *name = table->item(r, 0);
        QVERIFY(!(name->flags() & Qt::ItemIsEditable));
        QString value;
        QWidget *w = table->cellWidget(r, 1);
        if (!w) {
            value = table->item(r, 1)->text();
        } else {
            // A cell with a widget still has an item beneath it, which has to stay empty or its
            // text would lie under the editor.
            QVERIFY(table->item(r, 1) && table->item(r, 1)->text().isEmpty());
            // Reads the value in the way that suits the widget. A spin box whose range is not 0 to
            // 99 gets a "?" after its number, so 11 becomes "11?" and the list comparison reports
            // the wrong range too.
            if (auto *font = qobject_cast<QFontComboBox *>(w))
                value = font->currentText();
            else if (auto *combo = qobject_cast<QComboBox *>(w))
                value = combo->currentText();
            else if (auto *spin = qobject_cast<QSpinBox *>(w))
                value = QString::number(spin->value())
                    + (spin->minimum() == 0 && spin->maximum() == 99 ? "" : "?");
            else if (auto *check = qobject_cast<QCheckBox *>(w))
                value = check->isChecked() ? QStringLiteral("1") : QStringLiteral("0");
            else if (auto *button = qobject_cast<QPushButton *>(w))
                value = button->text();
            // Editors are drawn without a frame to blend into the cell, while the push button
            // keeps its normal look.
            QCOMPARE(
                w->styleSheet(), qobject_cast<QPushButton *>(w) ? QString() : QStringLiteral("border: none"));
        }
        rows << name->text() + QLatin1Char('=') + name->data(Qt::UserRole).toString() + QLatin1Char('=')
                + value;
    }
    QCOMPARE(rows, shown);
    // Showing a field changes nothing in it.
    QCOMPARE(fieldLayoutItem(d.fields().first()), item);
}

void DesignerPropertiesTest::pageClickEmpties()
{
    Designer d(insertLayout({ textItem(QStringLiteral("A"), 100, 100, 200, 50) }));
    select(d, d.fields().first());
    QCOMPARE(d.properties()->rowCount(), 11);
    // The field covers x 100 to 300 and y 100 to 150, so (600, 600) hits no field. The click has
    // to clear the selection and take the 11 rows away with it.
    d.press(QPointF(600, 600));
    d.release(QPointF(600, 600));
    QVERIFY(d.scene->selectedItems().isEmpty());
    QCOMPARE(d.properties()->rowCount(), 0);
}

// The row numbers are table positions, so 9 is line spacing and 10 the flourish. For the combo
// boxes the choice is an index, for the spin box the value itself. The check box is clicked and
// ignores its choice.
void DesignerPropertiesTest::editors_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QVariant>("choice");
    QTest::addColumn<QString>("expected"); // the keys written, as JSON
    const QString others = R"("f_cut":0,"line_spacing":"1,0","h_align":2,"v_align":2,"font_size":11,)"
                           R"("font":"Times New Roman")";
    // Lays the change over the six default keys and returns the whole object. For {"font_size":14}
    // the result has font_size 14 and the other five at their defaults, so the test also notices
    // an edit that disturbs a neighbouring setting.
    auto with = [&](const QString &change) {
        QString all = QLatin1Char('{') + others + QLatin1Char('}');
        QJsonObject o = QJsonDocument::fromJson(all.toUtf8()).object();
        const QJsonObject c = QJsonDocument::fromJson(change.toUtf8()).object();
        for (auto it = c.begin(); it != c.end(); ++it)
            o.insert(it.key(), it.value());
        return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
    };
    QTest::newRow("h align centre from left") << 5 << QVariant(2) << with(R"({"h_align":2})");
    QTest::newRow("h align right") << 5 << QVariant(1) << with(R"({"h_align":1})");
    QTest::newRow("v align bottom") << 6 << QVariant(1) << with(R"({"v_align":1})");
    QTest::newRow("font size") << 8 << QVariant(14) << with(R"({"font_size":14})");
    // Index 2 stands for "1,5" and, as the QR test shows, index 3 for "2,0"; the stored value is
    // the text with a comma, not the index.
    QTest::newRow("line spacing") << 9 << QVariant(2) << with(R"({"line_spacing":"1,5"})");
    QTest::newRow("flourish") << 10 << QVariant(true) << with(R"({"f_cut":1})");
}

void DesignerPropertiesTest::editors()
{
    QFETCH(int, row);
    QFETCH(QVariant, choice);
    QFETCH(QString, expected);
    QJsonObject loaded = textItem(QStringLiteral("#LNAME"), 100, 100, 300, 100);
    // Starts at the left so that choosing "По центру" is a change.
    if (row == 5 && choice.toInt() == 2)
        loaded.insert(QStringLiteral("h_align"), 0);
    const int id = insertLayout({ loaded });
    Designer d(id);
    ResizableRectItem *field = d.fields().first();
    select(d, field);
    QWidget *w = d.properties()->cellWidget(row, 1);
    // The widget's class decides how to operate it. setCurrentIndex() with the current index emits
    // no change signal, hence the different starting alignment above. The check box is clicked 8
    // pixels from its left edge, on the indicator, because the middle of a wide cell may lie
    // outside the part that reacts.
    if (auto *combo = qobject_cast<QComboBox *>(w))
        combo->setCurrentIndex(choice.toInt());
    else if (auto *spin = qobject_cast<QSpinBox *>(w))
        spin->setValue(choice.toInt());
    else if (auto *check = qobject_cast<QCheckBox *>(w))
        QTest::mouseClick(check, Qt::LeftButton, Qt::NoModifier, QPoint(8, check->height() / 2));

    const QJsonObject item = fieldLayoutItem(field);
    const QJsonObject want = json(expected.toUtf8().constData());
    // Walks the expected keys, so further keys in the item, such as its geometry, are not compared
    // here.
    for (auto it = want.begin(); it != want.end(); ++it)
        QCOMPARE(item.value(it.key()), it.value());

    QGraphicsTextItem *text = textOf(field);
    const int h = item.value(QStringLiteral("h_align")).toInt(),
              v = item.value(QStringLiteral("v_align")).toInt();
    // Measured after the edit, since a new font size or line spacing changes the bounds and with
    // them the expected position.
    const QRectF c = text->boundingRect();
    // Index 0 puts the text at the start, 1 at the far end and 2 in the middle of the 300 by 100
    // field. The result is cut to whole units: text 61 wide would be centred at (300 - 61) / 2 =
    // 119.5 and placed at 119.
    const qreal x = h == 0 ? 0 : h == 1 ? 300 - c.width() : (300 - c.width()) / 2;
    const qreal y = v == 0 ? 0 : v == 1 ? 100 - c.height() : (100 - c.height()) / 2;
    QCOMPARE(text->pos(), QPointF(int(x), int(y)));
    QCOMPARE(text->font().pointSize(), item.value(QStringLiteral("font_size")).toInt());

    // Stored as the table wrote it, with the geometry of the field.
    QTest::mouseClick(child<QPushButton>(d.window.get(), "buttonAccept"), Qt::LeftButton);
    const QJsonObject saved = storedFields(id).first().toObject();
    for (auto it = want.begin(); it != want.end(); ++it)
        QCOMPARE(saved.value(it.key()), it.value());
}

// Alignment, spacing and font are stored for a QR field as for a text field, but they have no
// effect on what is drawn: the picture must stay identical and remain 1 unit inside the corner.
void DesignerPropertiesTest::qrEditorsKeepPicture()
{
    Designer d(insertLayout({ textItem(QStringLiteral("#LNAME"), 100, 100, 98, 98, 1) }));
    ResizableRectItem *field = d.fields().first();
    select(d, field);
    const QImage before = pictureOf(field);
    editor<QComboBox>(d, 5)->setCurrentIndex(0);
    editor<QComboBox>(d, 9)->setCurrentIndex(3);
    // Takes the last font in the list because the installed fonts differ between machines. The
    // stored name is then compared with what the box shows, not with a fixed name.
    editor<QFontComboBox>(d, 7)->setCurrentIndex(editor<QFontComboBox>(d, 7)->count() - 1);
    const QJsonObject item = fieldLayoutItem(field);
    QCOMPARE(item.value(QStringLiteral("h_align")).toInt(), 0);
    QCOMPARE(item.value(QStringLiteral("line_spacing")).toString(), QStringLiteral("2,0"));
    QCOMPARE(item.value(QStringLiteral("font")).toString(), editor<QFontComboBox>(d, 7)->currentText());
    QCOMPARE(item.value(QStringLiteral("f_cut")).toInt(), 0);
    QCOMPARE(pictureOf(field), before);
    QCOMPARE(field->childItems().first()->pos(), QPointF(1, 1));
}

// The field starts at 33.6, 40.2 with size 200.4 by 50.7, shown as 33, 40, 200 and 50. Editing one
// cell applies all four shown numbers, so typing X = 120 also turns y from 40.2 into 40. Letters
// count as 0. The limits of 30 and 1000 that hold for mouse resizing do not apply to typed sizes,
// and a negative height is kept as typed.
void DesignerPropertiesTest::typedCells_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QRectF>("geometry"); // position and size afterwards
    QTest::newRow("X") << 1 << "120" << QRectF(120, 40, 200, 50);
    QTest::newRow("X letters") << 1 << "abc" << QRectF(0, 40, 200, 50);
    QTest::newRow("height moves to the shown x") << 4 << "70" << QRectF(33, 40, 200, 70);
    QTest::newRow("width below the mouse minimum") << 3 << "10" << QRectF(33, 40, 10, 50);
    QTest::newRow("width above the mouse maximum") << 3 << "1500" << QRectF(33, 40, 1500, 50);
    QTest::newRow("negative height") << 4 << "-5" << QRectF(33, 40, 200, -5);
}

void DesignerPropertiesTest::typedCells()
{
    QFETCH(int, row);
    QFETCH(QString, typed);
    QFETCH(QRectF, geometry);
    const int id = insertLayout({ textItem(QStringLiteral("#LNAME"), 33.6, 40.2, 200.4, 50.7) });
    Designer d(id);
    ResizableRectItem *field = d.fields().first();
    select(d, field);
    QCOMPARE(d.cell(1), QStringLiteral("33"));
    // Setting the item's text emits the same change signal as finishing an edit in the cell, so no
    // cell editor has to be opened.
    d.properties()->item(row, 1)->setText(typed);

    // Position and size live in different places: the item's pos() carries x and y, while its rect
    // always starts at (0, 0) and carries the size.
    QCOMPARE(field->pos(), geometry.topLeft());
    QCOMPARE(field->rect(), QRectF(QPointF(0, 0), geometry.size()));
    const QJsonObject item = fieldLayoutItem(field);
    QCOMPARE(item.value(QStringLiteral("pos_x")), QJsonValue(int(geometry.x())));
    QCOMPARE(item.value(QStringLiteral("size_w")), QJsonValue(int(geometry.width())));
    QCOMPARE(item.value(QStringLiteral("size_h")), QJsonValue(int(geometry.height())));
    QGraphicsTextItem *text = textOf(field);
    // The content is centred again for the new size. int() cuts towards zero, also for text larger
    // than the field: 22.5 becomes 22 and -17.5 becomes -17. Rounding down would differ by one in
    // the second case.
    QCOMPARE(text->pos(),
        QPointF(int((geometry.width() - text->boundingRect().width()) / 2),
            int((geometry.height() - text->boundingRect().height()) / 2)));

    QTest::mouseClick(child<QPushButton>(d.window.get(), "buttonAccept"), Qt::LeftButton);
    const QJsonObject saved = storedFields(id).first().toObject();
    // Read as doubles so that a fraction left over from 200.4 or 33.6 would show up; toInt() would
    // hide it.
    QCOMPARE(saved.value(QStringLiteral("pos_x")).toDouble(), geometry.x());
    QCOMPARE(saved.value(QStringLiteral("size_w")).toDouble(), geometry.width());
    QCOMPARE(saved.value(QStringLiteral("size_h")).toDouble(), geometry.height());
}

void DesignerPropertiesTest::textCell_data()
{
    QTest::addColumn<int>("type");
    QTest::newRow("text") << 0;
    QTest::newRow("QR") << 1;
}

void DesignerPropertiesTest::textCell()
{
    QFETCH(int, type);
    // Width and height differ so that the QR picture has to follow the smaller one: 100 less 1 on
    // each side gives the 98 expected below.
    QJsonObject loaded = textItem(QStringLiteral("#LNAME"), 100, 100, 120, 100, type);
    // Right alignment makes the position depend on the text's width, so the longer text has to be
    // placed anew and not just replaced.
    loaded.insert(QStringLiteral("h_align"), 1);
    Designer d(insertLayout({ loaded }));
    ResizableRectItem *field = d.fields().first();
    select(d, field);
    const QImage before = pictureOf(field);
    d.properties()->item(0, 1)->setText(QStringLiteral("#FNAME #MNAME"));
    QCOMPARE(
        fieldLayoutItem(field).value(QStringLiteral("value")).toString(), QStringLiteral("#FNAME #MNAME"));
    if (type == 1) {
        const QImage after = pictureOf(field);
        QCOMPARE(after.size(), QSize(98, 98));
        // Rules out a picture left unchanged. The next comparison then checks that the new one
        // encodes the typed text at the right size.
        QVERIFY(after != before);
        QCOMPARE(after, fieldQrPicture(QStringLiteral("#FNAME #MNAME"), 98).toImage());
    } else {
        QGraphicsTextItem *text = textOf(field);
        QCOMPARE(text->toPlainText(), QStringLiteral("#FNAME #MNAME"));
        QCOMPARE(text->pos().x(), qreal(int(120 - text->boundingRect().width())));
    }
}

// The picture is square, with a side of the field's smaller dimension less 2. Moving the field
// must leave it alone, and resizing must redraw it.
void DesignerPropertiesTest::qrPictureFollowsSize()
{
    Designer d(insertLayout({}));
    QAction *addQr = nullptr;
    // Finds the action by its label, as the toolbar offers it. The label has to match exactly,
    // since the pointer is used below without a check.
    for (QAction *action : child<QToolBar>(d.window.get(), "toolBarTop")->actions())
        addQr = action->text() == QStringLiteral("ДОБАВИТЬ QR") ? action : addQr;
    addQr->trigger();
    ResizableRectItem *field = d.fields().first();
    field->setPos(100, 100);
    QCOMPARE(pictureOf(field).size(), QSize(96, 96));

    // Grabbed in the middle of the new 98 by 98 field, so this is a move by (40, 20) from (100,
    // 100).
    d.drag(field->mapToScene(49, 49), field->mapToScene(89, 69));
    QCOMPARE(field->pos(), QPointF(140, 120));
    QCOMPARE(pictureOf(field).size(), QSize(96, 96));
    QCOMPARE(field->childItems().first()->pos(), QPointF(1, 1));

    // (95, 95) lies 3 units from both the right and bottom edges, so this drag resizes: 98 + 52 =
    // 150 wide and 98 + 22 = 120 high. The picture follows the height, 120 - 2 = 118.
    d.drag(field->mapToScene(95, 95), field->mapToScene(147, 117));
    QCOMPARE(field->rect(), QRectF(0, 0, 150, 120));
    QCOMPARE(pictureOf(field).size(), QSize(118, 118));
    QCOMPARE(field->childItems().first()->pos(), QPointF(1, 1));
}

// Unlike a typed edit, a mouse drag changes the field and the shown cells but leaves the field's
// JSON item untouched. Code that needs the geometry after a drag cannot take it from that item.
void DesignerPropertiesTest::dragUpdatesCellsNotItem()
{
    Designer d(insertLayout({ textItem(QStringLiteral("#LNAME"), 100, 100, 200, 50) }));
    ResizableRectItem *field = d.fields().first();
    const QJsonObject before = fieldLayoutItem(field);
    d.drag(field->mapToScene(100, 25), field->mapToScene(130, 45));
    QCOMPARE(d.cell(1), QStringLiteral("130"));
    QCOMPARE(d.cell(2), QStringLiteral("120"));
    // x 196 is 4 units inside the right edge of the 200-wide field, and y 25 is far from the top
    // and bottom, so the width alone grows, by 50.
    d.drag(field->mapToScene(196, 25), field->mapToScene(246, 25));
    QCOMPARE(d.cell(3), QStringLiteral("250"));
    QCOMPARE(d.cell(4), QStringLiteral("50"));
    QCOMPARE(fieldLayoutItem(field), before);
}

void DesignerPropertiesTest::tableColumns_data()
{
    QTest::addColumn<bool>("accept");
    QTest::addColumn<QString>("expected");
    // The cancelled row expects the values a new table field starts with, although the dialog is
    // filled in before it is rejected.
    QTest::newRow("cancelled") << false
                               << R"({"columns_width":[150],"columns_align":[0],"row_from":1,"row_to":10})";
    QTest::newRow("accepted with two columns")
        << true << R"({"columns_width":[150,80],"columns_align":[0,2],"row_from":3,"row_to":12})";
}

void DesignerPropertiesTest::tableColumns()
{
    QFETCH(bool, accept);
    QFETCH(QString, expected);
    const int id = insertLayout({});
    Designer d(id);
    // The label contains a line break, which is part of the text to match.
    for (QAction *action : child<QToolBar>(d.window.get(), "toolBarTop")->actions()) {
        if (action->text() == QStringLiteral("ДОБАВИТЬ\nТАБЛИЦУ"))
            action->trigger();
    }
    ResizableRectItem *field = d.fields().first();
    QCOMPARE(d.properties()->rowCount(), 12);

    ModalDriver driver;
    bool filled = false;
    // Registered before the click that opens the dialog, because the checks follow that click
    // directly. The starting contents are noted in a flag and verified outside, since QVERIFY
    // inside the lambda would leave just the lambda and let the test run on.
    driver.expect<TableLayoutDialog>([&](TableLayoutDialog *dialog) {
        auto *table = child<QTableWidget>(dialog, "columnsTable");
        filled = table->rowCount() == 1 && table->item(0, 0)->text() == QLatin1String("150")
            && child<QLineEdit>(dialog, "fromEdit")->text() == QLatin1String("1")
            && child<QLineEdit>(dialog, "toEdit")->text() == QLatin1String("10");
        // The new column becomes row 1 of the dialog's table, below the existing 150. Its width is
        // a plain cell, its alignment a combo box whose index is what gets stored. These edits are
        // made in both data rows, so rejecting has something to discard.
        QTest::mouseClick(child<QPushButton>(dialog, "buttonAddCol"), Qt::LeftButton);
        table->item(1, 0)->setText(QStringLiteral("80"));
        qobject_cast<QComboBox *>(table->cellWidget(1, 1))->setCurrentIndex(2);
        child<QLineEdit>(dialog, "fromEdit")->setText(QStringLiteral("3"));
        child<QLineEdit>(dialog, "toEdit")->setText(QStringLiteral("12"));
        QTest::mouseClick(
            child<QPushButton>(dialog, accept ? "buttonAccept" : "buttonReject"), Qt::LeftButton);
    });
    // Row 11 is the columns button, the last of the 12 rows of a table field.
    QTest::mouseClick(editor<QPushButton>(d, 11), Qt::LeftButton);
    // Checked first: if the dialog never opened, this fails with the real cause, not with a flag
    // that was never set.
    QVERIFY(driver.allHandled());
    QVERIFY(filled);

    const QJsonObject want = json(expected.toUtf8().constData());
    const QJsonObject item = fieldLayoutItem(field);
    for (auto it = want.begin(); it != want.end(); ++it)
        QCOMPARE(item.value(it.key()), it.value());
    QTest::mouseClick(child<QPushButton>(d.window.get(), "buttonAccept"), Qt::LeftButton);
    const QJsonObject saved = storedFields(id).first().toObject();
    for (auto it = want.begin(); it != want.end(); ++it)
        QCOMPARE(saved.value(it.key()), it.value());
}

// Supplies main() with a QApplication, which the widgets need. The class is declared in a source
// file, so its moc output has to be included after it.
QTEST_MAIN(DesignerPropertiesTest)
#include "tst_designerproperties.moc"
