/*
 * Turns one layout item into a widget tree for a graphics scene: a rich-text label for text, or a
 * borderless read-only table for rows. Both builders first wrap their widget in a container
 * through the same helper, which hands back the layout so that the flourish can be appended once
 * the content is configured. With a flourish the content's size is pinned, the width for a label
 * and the height for a table, and the height left over goes to the Z. The caller receives the
 * container without a parent and sets its geometry.
 */
#include "printing/blankfielditems.h"

#include "model/blanklayout.h"
#include "model/records.h"
#include "printing/graphicszitem.h"

#include <QDebug>
#include <QFontMetrics>
#include <QGraphicsLinearLayout>
#include <QGraphicsProxyWidget>
#include <QHeaderView>
#include <QJsonArray>
#include <QLabel>
#include <QTableWidget>

namespace {

// Single precision on purpose: "1,15" must give 115 %, as layouts were made to look.
// A missing or unreadable spacing is single.
float lineSpacingFactor(const QJsonObject &item)
{
    // The spacing is read as a string, so a JSON number counts as missing and gives 1. A comma is
    // accepted as the decimal sign: "1,5" becomes 1.5, while "0,05" falls below the 0.1 limit and
    // gives 1 as well.
    QString text = item.value(BlankLayoutKey::lineSpacing).toString();
    text.replace(QLatin1Char(','), QLatin1Char('.'));
    const float factor = text.toFloat();
    return factor < 0.1f ? 1.0f : factor;
}

bool hasFlourish(const QJsonObject &item)
{
    // Only the JSON number 1 turns the flourish on; a missing key or the string "1" does not.
    return item.value(BlankLayoutKey::fCut).toInt(0) == 1;
}

// The container lays out the content and the flourish; with no margins of its own the
// content starts exactly at the layout item's corner.
QGraphicsProxyWidget *makeContainer(QWidget *content, QGraphicsLinearLayout *&layout)
{
    auto *container = new QGraphicsProxyWidget;
    layout = new QGraphicsLinearLayout(Qt::Vertical);
    layout->setSpacing(1);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *inner = new QGraphicsProxyWidget;
    // The inner proxy takes ownership of the widget and becomes a child of the container once the
    // layout is set on it, so deleting the container frees the whole tree.
    inner->setWidget(content);
    layout->addItem(inner);
    container->setLayout(layout);
    return container;
}

// The flourish below the content takes all the height the content leaves.
void addFlourish(QGraphicsLinearLayout *layout)
{
    QGraphicsLayoutItem *z = createBlankFieldZItem();
    layout->addItem(z);
    layout->setStretchFactor(z, 100);
}

Qt::Alignment horizontalAlignment(int code)
{
    switch (code) {
    case 0:
        return Qt::AlignLeft;
    case 1:
        return Qt::AlignRight;
    default:
        return Qt::AlignHCenter;
    }
}

Qt::Alignment verticalAlignment(int code)
{
    switch (code) {
    case 0:
        return Qt::AlignTop;
    case 1:
        return Qt::AlignBottom;
    default:
        return Qt::AlignVCenter;
    }
}

} // namespace

QGraphicsLayoutItem *createBlankFieldZItem()
{
    auto *proxy = new QGraphicsProxyWidget;
    proxy->setWidget(new GraphicsZItem);
    return proxy;
}

QGraphicsProxyWidget *createBlankFieldTextItem(
    const QString &text, const QJsonObject &item, const QFont &font)
{
    auto *label = new QLabel;
    label->setFont(font);
    QGraphicsLinearLayout *layout = nullptr;
    QGraphicsProxyWidget *container = makeContainer(label, layout);

    const int percent = static_cast<int>(lineSpacingFactor(item) * 100.0f);
    // The text goes in unescaped: markup in a layout or in a value is meant to take effect.
    QString markup = QLatin1String("<p style=\"line-height: ") + QString::number(percent)
        + QLatin1String("%;\">") + text + QLatin1String("</p>");
    // Rich text treats a newline as a plain space, so the value's line breaks survive only as
    // tags.
    markup.replace(QLatin1Char('\n'), QLatin1String("<br>"));
    label->setTextFormat(Qt::RichText);
    label->setText(markup);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("background: transparent; border: 0;"));

    const bool flourish = hasFlourish(item);
    const int hAlign = item.value(BlankLayoutKey::hAlign).toInt(2);
    // A flourish forces the text to the top whatever the stored code, so that no gap opens above
    // the Z. Otherwise a missing code means centred.
    const int vAlign = flourish ? 0 : item.value(BlankLayoutKey::vAlign).toInt(2);
    label->setAlignment(horizontalAlignment(hAlign) | verticalAlignment(vAlign));

    if (flourish) {
        // addBlankField puts the drawn width under this key beforehand, so the text wraps at the
        // width of the box on the scene.
        label->setFixedWidth(static_cast<int>(item.value(BlankLayoutKey::sizeW).toDouble()));
        label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
        addFlourish(layout);
    }
    return container;
}

QGraphicsProxyWidget *createBlankFieldTableItem(
    const QJsonObject &entry, const QJsonObject &item, const QFont &font)
{
    auto *table = new QTableWidget;
    QGraphicsLinearLayout *layout = nullptr;
    QGraphicsProxyWidget *container = makeContainer(table, layout);

    table->setGridStyle(Qt::NoPen);
    table->setShowGrid(false);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->horizontalHeader()->setVisible(false);
    table->horizontalHeader()->setStretchLastSection(true);
    // The header's own minimum would widen a narrow column and push every later one aside.
    table->horizontalHeader()->setMinimumSectionSize(5);
    table->verticalHeader()->setVisible(false);
    table->setStyleSheet(QStringLiteral("background: transparent; border: 0px;"));
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);

    const QJsonArray rows = entry.value(QLatin1String(RecordKey::value)).toArray();
    const QJsonArray columns = entry.value(QLatin1String(RecordKey::columns)).toArray();
    // The caller still gets a non-null container here, holding an empty table and no flourish.
    if (columns.isEmpty()) {
        qDebug() << "createBlankFieldTableItem error: Table is empty";
        return container;
    }
    const int columnCount = columns.size();
    table->setColumnCount(columnCount);

    const QJsonArray widths = item.value(BlankLayoutKey::columnsWidth).toArray();
    // Surplus widths are ignored. A column without a width, or with one below 5 pixels, keeps the
    // header's default, and the last column stretches in any case.
    for (int i = 0; i < widths.size() && i < columnCount; ++i) {
        const int width = widths.at(i).toInt();
        if (width >= 5)
            table->setColumnWidth(i, width);
    }

    const QFontMetrics metrics(font);
    const float factor = lineSpacingFactor(item);
    table->verticalHeader()->setMinimumSectionSize(5);
    table->verticalHeader()->setDefaultSectionSize(
        static_cast<int>(static_cast<float>(metrics.height()) * factor));

    // The row range is 1-based and includes both ends; missing bounds select all rows. With 10
    // rows, 3 to 5 gives a count of 3, and table row 0 reads array index 2. A reversed range such
    // as 8 to 5 gives -2, which is raised to 0 rows.
    int from = item.value(BlankLayoutKey::rowFrom).toInt(1);
    int to = item.value(BlankLayoutKey::rowTo).toInt(rows.size());
    to = qMin(to, rows.size());
    from = qMax(from, 1);
    table->setRowCount(qMax(0, to - from + 1));

    // Cells follow the alignment the table layout dialog stores per column; a column
    // without one keeps the table's usual left alignment.
    const QJsonArray aligns = item.value(BlankLayoutKey::columnsAlign).toArray();
    QVector<Qt::Alignment> cellAlignment(columnCount, Qt::AlignLeft | Qt::AlignVCenter);
    for (int j = 0; j < aligns.size() && j < columnCount; ++j) {
        // Only 1 (right) and 2 (centre) are passed on, because horizontalAlignment would centre an
        // unknown code instead of leaving it left-aligned.
        const int code = aligns.at(j).toInt(0);
        if (code == 1 || code == 2)
            cellAlignment[j] = horizontalAlignment(code) | Qt::AlignVCenter;
    }

    for (int r = 0; r < table->rowCount(); ++r) {
        // Reading past the end of a short row yields an empty string, so its remaining cells stay
        // blank.
        const QJsonArray cells = rows.at(from - 1 + r).toArray();
        for (int j = 0; j < columnCount; ++j) {
            const QString text = cells.at(j).toString();
            auto *cell = new QTableWidgetItem(text);
            cell->setFont(font);
            cell->setTextAlignment(int(cellAlignment.at(j)));
            table->setItem(r, j, cell);
            // The row grows to its tallest wrapped cell and never shrinks: from a default of 20, a
            // cell needing 40 raises it to 40, and a later one needing 20 changes nothing. The 500
            // only bounds the layout rectangle; taller text still reports its full height.
            const int needed
                = metrics.boundingRect(QRect(0, 0, table->columnWidth(j), 500), Qt::TextWordWrap, text)
                      .height();
            if (needed > table->rowHeight(r))
                table->setRowHeight(r, needed);
        }
    }

    if (hasFlourish(item)) {
        // This has to follow the filling loop, since only then are the row heights final. With no
        // rows the sum is 0 and the flourish gets the whole box.
        int height = 0;
        for (int r = 0; r < table->rowCount(); ++r)
            height += table->rowHeight(r);
        table->setFixedHeight(height);
        addFlourish(layout);
    }
    return container;
}
