// The preview's field builders: text markup and alignment, the Z flourish, and tables with
// their column widths, row range, row heights and cell alignment.

#include "printing/blankfielditems.h"
#include "printing/graphicszitem.h"
#include "testsupport.h"

#include <QFontMetrics>
#include <QGraphicsLinearLayout>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QHeaderView>
#include <QJsonArray>
#include <QLabel>
#include <QTableWidget>
#include <QTest>
#include <memory>

using namespace testsupport;

namespace {

// The builders return a container whose linear layout holds the label or table as item 0 and, when
// there is one, the flourish as item 1. The cast is unchecked, so it relies on that kind of
// layout.
QGraphicsLinearLayout *containerLayout(QGraphicsProxyWidget *container)
{
    return static_cast<QGraphicsLinearLayout *>(container->layout());
}

// Unwraps the widget a builder put into its container. The layout items are proxies again, hence
// the second cast; the result is null when the widget is not a T.
template<class T> T *content(QGraphicsProxyWidget *container)
{
    auto *inner = static_cast<QGraphicsProxyWidget *>(containerLayout(container)->itemAt(0));
    return qobject_cast<T *>(inner->widget());
}

// Null when the layout holds only the content, which is how the tests tell that no flourish was
// added.
GraphicsZItem *flourish(QGraphicsProxyWidget *container)
{
    QGraphicsLinearLayout *layout = containerLayout(container);
    if (layout->count() < 2)
        return nullptr;
    return qobject_cast<GraphicsZItem *>(static_cast<QGraphicsProxyWidget *>(layout->itemAt(1))->widget());
}

// The same font goes to the builders and into the expected values, so heights measured here can be
// compared with theirs.
QFont testFont()
{
    QFont font(QStringLiteral("Liberation Serif"));
    font.setPointSize(12);
    return font;
}

// The first cell carries the row's number from 1, so a test can read from the table which source
// rows were taken.
QJsonArray tenRows()
{
    QJsonArray rows;
    for (int r = 1; r <= 10; ++r)
        rows.append(QJsonArray { QStringLiteral("r%1").arg(r), QStringLiteral("x") });
    return rows;
}

// Builds a table field with columns c0, c1 and so on. The rows are passed through as they are, so
// more columns than a row has values leaves cells without a value.
QJsonObject tableEntry(const QJsonArray &rows, int columns = 2)
{
    QJsonArray definitions;
    for (int c = 0; c < columns; ++c)
        definitions.append(QJsonObject { { "name", QStringLiteral("c%1").arg(c) }, { "typeID", "0" } });
    return { { "name", "Оценки" }, { "type", 4 }, { "value", rows }, { "columns", definitions } };
}

// Dark pixels of a picture painted on transparency.
int darkPixelsInRow(const QImage &image, int y)
{
    // The alpha test is needed because a fully transparent pixel has colour 0 and would otherwise
    // count as black.
    int dark = 0;
    for (int x = 0; x < image.width(); ++x)
        dark += qAlpha(image.pixel(x, y)) > 128 && qGray(image.pixel(x, y)) < 128;
    return dark;
}

} // namespace

class BlankFieldItemsTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs a slot with its _data slot by name and runs it once for each row, so the two
    // must be renamed together.
    void textMarkup_data();
    void textMarkup();
    void textAlignment_data();
    void textAlignment();
    void flourishFillsSpaceBelowText();
    void flourishPaint_data();
    void flourishPaint();
    void tableColumnWidths_data();
    void tableColumnWidths();
    void tableRowRange_data();
    void tableRowRange();
    void tableRowHeights_data();
    void tableRowHeights();
    void tableCellAlignment();
    void tableWithFlourishHasFixedHeight();
    void tableWithoutColumns();
};

// The line spacing is a factor stored as text, with a comma or a full stop, and comes out as a
// percentage. Values below 0,1 and unreadable or missing ones fall back to 100%.
void BlankFieldItemsTest::textMarkup_data()
{
    QTest::addColumn<QJsonValue>("lineSpacing");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("markup");
    // Undefined marks the row whose item has no "line_spacing" key at all; the test then leaves
    // the key out.
    const QJsonValue missing(QJsonValue::Undefined);
    // This factor also checks rounding: in doubles 1.15 * 100 is slightly less than 115, and
    // cutting off the fraction would give 114.
    QTest::newRow("1,15") << QJsonValue("1,15") << "Иванов"
                          << R"(<p style="line-height: 115%;">Иванов</p>)";
    QTest::newRow("1.5 with a full stop") << QJsonValue("1.5") << "a"
                                          << R"(<p style="line-height: 150%;">a</p>)";
    QTest::newRow("2,0") << QJsonValue("2,0") << "a"
                         << R"(<p style="line-height: 200%;">a</p>)";
    QTest::newRow("below 0,1") << QJsonValue("0,05") << "a"
                               << R"(<p style="line-height: 100%;">a</p>)";
    QTest::newRow("not a number") << QJsonValue("x") << "a"
                                  << R"(<p style="line-height: 100%;">a</p>)";
    QTest::newRow("missing") << missing << "a"
                             << R"(<p style="line-height: 100%;">a</p>)";
    QTest::newRow("newline") << QJsonValue("1") << "Иван\nИванов"
                             << R"(<p style="line-height: 100%;">Иван<br>Иванов</p>)";
    // The text goes into the markup unescaped, so tags in a value take effect.
    QTest::newRow("markup kept") << QJsonValue("1") << "<b>Иванов</b>"
                                 << R"(<p style="line-height: 100%;"><b>Иванов</b></p>)";
}

void BlankFieldItemsTest::textMarkup()
{
    QFETCH(QJsonValue, lineSpacing);
    QFETCH(QString, text);
    QFETCH(QString, markup);
    QJsonObject item;
    if (!lineSpacing.isUndefined())
        item.insert("line_spacing", lineSpacing);
    // The container belongs to no scene here, so the test owns it and deletes it together with the
    // widgets inside.
    std::unique_ptr<QGraphicsProxyWidget> container(createBlankFieldTextItem(text, item, testFont()));
    auto *label = content<QLabel>(container.get());
    QVERIFY(label);
    QCOMPARE(label->text(), markup);
    QCOMPARE(label->textFormat(), Qt::RichText);
    QVERIFY(label->wordWrap());
    QCOMPARE(label->font().family(), testFont().family());
    QCOMPARE(label->font().pointSize(), testFont().pointSize());
    QCOMPARE(label->styleSheet(), QStringLiteral("background: transparent; border: 0;"));
    QCOMPARE(containerLayout(container.get())->count(), 1);
    // This spacing is the one-pixel gap that flourishFillsSpaceBelowText finds between the text
    // and the flourish.
    QCOMPARE(containerLayout(container.get())->spacing(), 1.0);
}

// Code 0 is left or top and 1 is right or bottom; any other code, or none, centres on that axis.
void BlankFieldItemsTest::textAlignment_data()
{
    QTest::addColumn<QJsonObject>("item");
    QTest::addColumn<int>("alignment");
    QTest::addColumn<bool>("withFlourish");
    QTest::newRow("missing: centred") << QJsonObject() << int(Qt::AlignHCenter | Qt::AlignVCenter) << false;
    QTest::newRow("left, top") << QJsonObject { { "h_align", 0 }, { "v_align", 0 } }
                               << int(Qt::AlignLeft | Qt::AlignTop) << false;
    QTest::newRow("right, bottom") << QJsonObject { { "h_align", 1 }, { "v_align", 1 } }
                                   << int(Qt::AlignRight | Qt::AlignBottom) << false;
    QTest::newRow("other codes: centred") << QJsonObject { { "h_align", 7 }, { "v_align", 2 } }
                                          << int(Qt::AlignHCenter | Qt::AlignVCenter) << false;
    // The key being present is not enough: an f_cut of 0 adds no flourish and leaves the alignment
    // alone.
    QTest::newRow("right, bottom, f_cut 0")
        << QJsonObject { { "h_align", 1 }, { "v_align", 1 }, { "f_cut", 0 } }
        << int(Qt::AlignRight | Qt::AlignBottom) << false;
    // A flourish takes the space below the text, so it overrides the bottom alignment with top and
    // leaves the horizontal one as it is.
    QTest::newRow("right, bottom, f_cut 1: top")
        << QJsonObject { { "h_align", 1 }, { "v_align", 1 }, { "f_cut", 1 }, { "size_w", 180.7 } }
        << int(Qt::AlignRight | Qt::AlignTop) << true;
}

void BlankFieldItemsTest::textAlignment()
{
    QFETCH(QJsonObject, item);
    QFETCH(int, alignment);
    QFETCH(bool, withFlourish);
    std::unique_ptr<QGraphicsProxyWidget> container(createBlankFieldTextItem("Иванов", item, testFont()));
    auto *label = content<QLabel>(container.get());
    QCOMPARE(int(label->alignment()), alignment);
    QCOMPARE(flourish(container.get()) != nullptr, withFlourish);
    if (withFlourish) {
        // The label is held at the item's width with the fraction cut off: 180.7 becomes 180.
        QCOMPARE(label->minimumWidth(), 180);
        QCOMPARE(label->maximumWidth(), 180);
        QCOMPARE(label->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
        QCOMPARE(label->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
        // The high stretch factor gives the flourish the height that the text does not need.
        QCOMPARE(containerLayout(container.get())->stretchFactor(containerLayout(container.get())->itemAt(1)),
            100);
    }
}

// Laid out in its rectangle, the text keeps the top and the flourish takes the rest.
void BlankFieldItemsTest::flourishFillsSpaceBelowText()
{
    // The scene takes ownership of the container in addItem, so unlike in the other tests no smart
    // pointer may hold it.
    QGraphicsScene scene;
    QGraphicsProxyWidget *container
        = createBlankFieldTextItem("Иванов", QJsonObject { { "f_cut", 1 }, { "size_w", 200 } }, testFont());
    scene.addItem(container);
    container->setGeometry(QRectF(10, 20, 200, 150));
    // Applies the layout at once; otherwise the geometries would wait for an event loop that does
    // not run here.
    containerLayout(container)->activate();
    const QRectF text = containerLayout(container)->itemAt(0)->geometry();
    const QRectF z = containerLayout(container)->itemAt(1)->geometry();
    // Item geometries are relative to the container, so the top is 0 although the container sits
    // at y = 20.
    QCOMPARE(text.top(), 0.0);
    // 75 is half the container's height: the text must not have been given an equal share with the
    // flourish.
    QVERIFY2(text.height() < 75, qPrintable(QString::number(text.height())));
    QCOMPARE(z.top(), text.bottom() + 1);
    QCOMPARE(z.bottom(), 150.0);
}

// 3 and 4 px lie on either side of the height from which the flourish is drawn.
void BlankFieldItemsTest::flourishPaint_data()
{
    QTest::addColumn<int>("height");
    QTest::newRow("3 px: nothing") << 3;
    QTest::newRow("4 px: three strokes") << 4;
    QTest::newRow("40 px: three strokes") << 40;
}

void BlankFieldItemsTest::flourishPaint()
{
    QFETCH(int, height);
    const int width = 60;
    GraphicsZItem z;
    QVERIFY(z.testAttribute(Qt::WA_TranslucentBackground));
    z.resize(width, height);
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    // Empty flags leave out the window background that render() draws by default, so only the
    // strokes reach the transparent picture.
    z.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());

    int dark = 0;
    for (int y = 0; y < height; ++y)
        dark += darkPixelsInRow(image, y);
    if (height < 4) {
        QCOMPARE(dark, 0);
        return;
    }
    // Along the top (y = 1) and along the bottom (y = h - 1), the whole width.
    QCOMPARE(darkPixelsInRow(image, 1), width);
    QCOMPARE(darkPixelsInRow(image, height - 1), width);
    // The top stroke lies one pixel down, so row 0 stays empty.
    QCOMPARE(darkPixelsInRow(image, 0), 0);
    // The diagonal runs from the top right to the bottom left.
    if (height > 8) {
        const int y = height / 2;
        int leftmost = -1;
        // Stops at the first dark pixel from the left. With none found it stays -1, which the
        // comparison below rejects.
        for (int x = 0; x < width && leftmost < 0; ++x)
            leftmost = qGray(image.pixel(x, y)) < 128 && qAlpha(image.pixel(x, y)) > 128 ? x : -1;
        // The line falls from x = width at y = 1 to x = 0 at y = height - 1. For 60 x 40 and y =
        // 20 that is 60 - 60 * 19 / 38 = 30, with two pixels allowed for rounding.
        const double expected = width - double(width) * (y - 1) / (height - 2);
        QVERIFY2(qAbs(leftmost - expected) <= 2, qPrintable(QString::number(leftmost)));
        // A thin stroke crosses the row in a few pixels; more would mean a filled shape or a
        // second line.
        QVERIFY(darkPixelsInRow(image, y) <= 3);
    }
}

// A width below 5 is ignored and the column keeps the standard width: 3 and 4 fall back, 5 is
// used. Columns without an entry also keep the standard width, and surplus entries do no harm.
void BlankFieldItemsTest::tableColumnWidths_data()
{
    QTest::addColumn<QJsonArray>("widths");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("second");
    QTableWidget defaults;
    // The standard width depends on the style, so it is read from a plain table instead of being
    // written down as a number.
    const int standard = defaults.horizontalHeader()->defaultSectionSize();
    QTest::newRow("[3, 120]") << QJsonArray { 3, 120 } << standard << 120;
    QTest::newRow("[5, 4]") << QJsonArray { 5, 4 } << 5 << standard;
    QTest::newRow("[150]") << QJsonArray { 150 } << 150 << standard;
    QTest::newRow("more widths than columns") << QJsonArray { 60, 70, 80, 90 } << 60 << 70;
    QTest::newRow("none") << QJsonArray() << standard << standard;
}

void BlankFieldItemsTest::tableColumnWidths()
{
    QFETCH(QJsonArray, widths);
    QFETCH(int, first);
    QFETCH(int, second);
    // Three columns: the last one stretches over what the others leave.
    std::unique_ptr<QGraphicsProxyWidget> container(createBlankFieldTableItem(
        tableEntry(tenRows(), 3), QJsonObject { { "columns_width", widths } }, testFont()));
    auto *table = content<QTableWidget>(container.get());
    QCOMPARE(table->columnCount(), 3);
    QCOMPARE(table->columnWidth(0), first);
    QCOMPARE(table->columnWidth(1), second);
    QVERIFY(table->horizontalHeader()->stretchLastSection());
    // The table is never shown, so isVisible() would be false in any case; isVisibleTo() tells
    // whether the header would appear with its table.
    QVERIFY(!table->horizontalHeader()->isVisibleTo(table));
    QVERIFY(!table->verticalHeader()->isVisibleTo(table));
    QVERIFY(!table->showGrid());
    QCOMPARE(table->selectionMode(), QAbstractItemView::NoSelection);
    QCOMPARE(table->editTriggers(), QAbstractItemView::NoEditTriggers);
    QCOMPARE(table->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(table->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
}

// row_from and row_to count from 1 and include both ends. The range is clipped to the rows there
// are, and without the keys every row is shown.
void BlankFieldItemsTest::tableRowRange_data()
{
    QTest::addColumn<QJsonObject>("item");
    QTest::addColumn<QStringList>("shown");
    QStringList all;
    for (int r = 1; r <= 10; ++r)
        all << QStringLiteral("r%1").arg(r);
    // Rows 3 to 20 of ten give r3 to r10; mid(2) skips the first two names.
    QTest::newRow("3 to 20 of ten") << QJsonObject { { "row_from", 3 }, { "row_to", 20 } }
                                    << QStringList(all.mid(2));
    QTest::newRow("from 0 counts as 1")
        << QJsonObject { { "row_from", 0 }, { "row_to", 2 } } << QStringList(all.mid(0, 2));
    // A reversed range gives a table without rows, not an error.
    QTest::newRow("to below from") << QJsonObject { { "row_from", 5 }, { "row_to", 4 } } << QStringList();
    QTest::newRow("missing: all") << QJsonObject() << all;
    QTest::newRow("one row") << QJsonObject { { "row_from", 10 }, { "row_to", 10 } } << QStringList { "r10" };
}

void BlankFieldItemsTest::tableRowRange()
{
    QFETCH(QJsonObject, item);
    QFETCH(QStringList, shown);
    std::unique_ptr<QGraphicsProxyWidget> container(
        createBlankFieldTableItem(tableEntry(tenRows()), item, testFont()));
    auto *table = content<QTableWidget>(container.get());
    QStringList firstColumn;
    // With no rows the loop is skipped and the final comparison is between two empty lists, so the
    // row count is checked as well.
    for (int r = 0; r < table->rowCount(); ++r) {
        firstColumn << table->item(r, 0)->text();
        QCOMPARE(table->item(r, 1)->text(), QStringLiteral("x"));
        QCOMPARE(table->item(r, 0)->font(), testFont());
    }
    QCOMPARE(firstColumn, shown);
}

// The factor follows the same rule as for text: missing or below 0,1 counts as 1.
void BlankFieldItemsTest::tableRowHeights_data()
{
    QTest::addColumn<QJsonValue>("lineSpacing");
    QTest::addColumn<float>("factor");
    QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << 1.0f;
    QTest::newRow("1,5") << QJsonValue("1,5") << 1.5f;
    QTest::newRow("below 0,1") << QJsonValue("0") << 1.0f;
}

// Every row starts at the font's line height times the factor; a cell that wraps to three
// lines at its column's width makes its row that high.
void BlankFieldItemsTest::tableRowHeights()
{
    QFETCH(QJsonValue, lineSpacing);
    QFETCH(float, factor);
    const QFont font = testFont();
    const QString longText = QStringLiteral("один два три четыре пять шесть семь");
    // Row 0 has to wrap, row 1 has the plain height, and row 2 is one cell short.
    const QJsonArray rows { QJsonArray { longText, "x" }, QJsonArray { "r2", "x" }, QJsonArray { "r3" } };
    // Only the first column gets a width, 60 px, which is also the width the expected wrapping is
    // measured with below.
    QJsonObject item { { "columns_width", QJsonArray { 60 } } };
    if (!lineSpacing.isUndefined())
        item.insert("line_spacing", lineSpacing);
    std::unique_ptr<QGraphicsProxyWidget> container(createBlankFieldTableItem(tableEntry(rows), item, font));
    auto *table = content<QTableWidget>(container.get());

    const QFontMetrics metrics(font);
    // The product is cut to whole pixels: a line height of 19 with a factor of 1.5 gives 28.5 and
    // so 28.
    const int rowHeight = int(float(metrics.height()) * factor);
    QCOMPARE(table->verticalHeader()->defaultSectionSize(), rowHeight);
    // A low minimum lets a row be as low as the font asks; the style's own minimum could otherwise
    // raise it.
    QCOMPARE(table->verticalHeader()->minimumSectionSize(), 5);
    const int wrapped = metrics.boundingRect(QRect(0, 0, 60, 500), Qt::TextWordWrap, longText).height();
    // Guards the sample itself: with a narrower font the text might fit on fewer lines, and the
    // next check would then prove little.
    QVERIFY2(wrapped >= 3 * metrics.lineSpacing(), "the sample text must wrap to three lines or more");
    // Wrapping can only raise a row, never bring it below the height from the line spacing.
    QCOMPARE(table->rowHeight(0), qMax(wrapped, rowHeight));
    QCOMPARE(table->rowHeight(1), rowHeight);
    // A missing cell is an empty one.
    QCOMPARE(table->item(2, 1)->text(), QString());
}

// The layout's "columns_align" aligns each column's cells: 0 left, 1 right, 2 centre.
void BlankFieldItemsTest::tableCellAlignment()
{
    std::unique_ptr<QGraphicsProxyWidget> container(createBlankFieldTableItem(
        tableEntry(tenRows(), 3), QJsonObject { { "columns_align", QJsonArray { 2, 1 } } }, testFont()));
    auto *table = content<QTableWidget>(container.get());
    // The cells are centred vertically whatever the column's code is.
    QCOMPARE(table->item(0, 0)->textAlignment(), int(Qt::AlignHCenter | Qt::AlignVCenter));
    QCOMPARE(table->item(0, 1)->textAlignment(), int(Qt::AlignRight | Qt::AlignVCenter));
    // The list has two entries for three columns; a column without one is aligned left.
    QCOMPARE(table->item(0, 2)->textAlignment(), int(Qt::AlignLeft | Qt::AlignVCenter));
}

void BlankFieldItemsTest::tableWithFlourishHasFixedHeight()
{
    std::unique_ptr<QGraphicsProxyWidget> container(createBlankFieldTableItem(tableEntry(tenRows()),
        QJsonObject { { "f_cut", 1 }, { "row_from", 2 }, { "row_to", 4 } }, testFont()));
    // With a flourish the table is fixed to the sum of its row heights, as minimum and maximum
    // alike, so the remaining height goes to the flourish.
    auto *table = content<QTableWidget>(container.get());
    int sum = 0;
    for (int r = 0; r < table->rowCount(); ++r)
        sum += table->rowHeight(r);
    // Rows 2 to 4 make three; this also keeps the sum from being that of an empty table.
    QCOMPARE(table->rowCount(), 3);
    QCOMPARE(table->minimumHeight(), sum);
    QCOMPARE(table->maximumHeight(), sum);
    QVERIFY(flourish(container.get()));
}

// An entry without column definitions is logged, and the builder still returns a container with an
// empty table, so the caller gets no null.
void BlankFieldItemsTest::tableWithoutColumns()
{
    // The capture must exist before the builder runs, or the message would be missed.
    LogCapture log;
    QJsonObject entry = tableEntry(tenRows());
    entry.remove("columns");
    std::unique_ptr<QGraphicsProxyWidget> container(
        createBlankFieldTableItem(entry, QJsonObject(), testFont()));
    QVERIFY(log.contains("createBlankFieldTableItem error: Table is empty"));
    auto *table = content<QTableWidget>(container.get());
    QCOMPARE(table->columnCount(), 0);
    QCOMPARE(table->rowCount(), 0);
}

// Creates the QApplication that the widgets and font metrics need before the first test runs.
QTEST_MAIN(BlankFieldItemsTest)
#include "tst_blankfielditems.moc"
