// The property table of the layout designer: shows the selected field and writes every change
// into its LayoutItem at once.

#include "layouts/blankwindow.h"

#include "layouts/designerfield.h"
#include "layouts/tablelayoutdialog.h"
#include "layouts/tavrilview.h"
#include "model/blanklayout.h"
#include "ui_blankwindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontComboBox>
#include <QGraphicsPixmapItem>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QPushButton>
#include <QSpinBox>

namespace K = BlankLayoutKey;

namespace {

// What a row holds; the line spacing row comes before the flourish although its id is higher.
enum PropertyId {
    // Each id sits in UserRole of a row's name cell. The first five also equal the row numbers,
    // and itemValueChanged and invalidateCurrentItem address those rows by number, so text, X, Y,
    // width and height have to stay on top in this order.
    TextId = 0,
    XId = 1,
    YId = 2,
    WidthId = 3,
    HeightId = 4,
    HAlignId = 5,
    VAlignId = 6,
    FontId = 7,
    FontSizeId = 8,
    FlourishId = 9,
    ColumnsId = 10,
    LineSpacingId = 11,
};

const QString borderless = QStringLiteral("border: none");

QComboBox *comboOf(const QStringList &entries, int index)
{
    auto *combo = new QComboBox;
    combo->addItems(entries);
    combo->setCurrentIndex(index);
    return combo;
}

} // namespace

// Gives the first selected item, or null if nothing is selected or that item has no child. Callers
// that take childItems().first() rely on this check.
QGraphicsItem *BlankWindow::currentField() const
{
    const QList<QGraphicsItem *> selected = scene->selectedItems();
    if (selected.isEmpty() || selected.first()->childItems().isEmpty())
        return nullptr;
    return selected.first();
}

// Fits the content to the field's present rectangle: a text is moved to its alignment, a QR code
// is drawn anew at the side the field allows. The field must have a child. The item is a parameter
// because itemPropertyChanged calls this before storing its changes.
void BlankWindow::layOutContent(QGraphicsItem *field, const QJsonObject &item)
{
    const QRectF rect = static_cast<QGraphicsRectItem *>(field)->rect();
    QGraphicsItem *content = field->childItems().first();
    const BlankItemType type = blankItemTypeOf(item);
    if (isTextItem(type)) {
        if (auto *text = qgraphicsitem_cast<QGraphicsTextItem *>(content)) {
            text->setPos(alignChild(
                rect, text->boundingRect(), item.value(K::hAlign).toInt(), item.value(K::vAlign).toInt()));
        }
    } else if (type == BlankItemType::Qr) {
        if (auto *picture = qgraphicsitem_cast<QGraphicsPixmapItem *>(content)) {
            picture->setPixmap(fieldQrPicture(item.value(K::value).toString(), fieldQrSide(rect.size())));
            picture->setPos(1, 1);
            view->viewport()->update();
        }
    }
}

void BlankWindow::sceneSelectionChanged()
{
    QTableWidget *table = ui->propertiesWidget;
    // Dropping the rows also destroys their editors, and with them the connections made for the
    // previous field.
    table->setRowCount(0);
    const QList<QGraphicsItem *> selected = scene->selectedItems();
    if (selected.isEmpty())
        return;

    // setItem below raises cellChanged. With the flag down itemValueChanged ignores that, so a
    // half filled table is not written into the item.
    propertiesLive = false;
    QGraphicsItem *current = selected.first();
    const QJsonObject item = fieldLayoutItem(current);
    const BlankItemType type = blankItemTypeOf(item);
    const auto *frame = static_cast<QGraphicsRectItem *>(current);

    int row = 0;
    auto addName = [&](const QString &name, int id) {
        table->insertRow(row);
        auto *nameItem = new QTableWidgetItem(name);
        nameItem->setFlags(nameItem->flags() & ~Qt::ItemIsEditable);
        nameItem->setData(Qt::UserRole, id);
        table->setItem(row, 0, nameItem);
    };
    auto addCell = [&](const QString &name, int id, const QString &text) {
        addName(name, id);
        table->setItem(row, 1, new QTableWidgetItem(text));
        ++row;
    };
    auto addEditor = [&](const QString &name, int id, QWidget *editor) {
        addName(name, id);
        table->setItem(row, 1, new QTableWidgetItem);
        table->setCellWidget(row, 1, editor);
        ++row;
    };
    auto styled = [](QWidget *editor) {
        editor->setStyleSheet(borderless);
        return editor;
    };

    addCell(QStringLiteral("Текст"), TextId, item.value(K::value).toString());
    // Geometry comes from the scene, not from the JSON, which a drag leaves unchanged. int() drops
    // the fraction, so 12.7 shows as 12.
    addCell(QStringLiteral("X"), XId, QString::number(int(current->pos().x())));
    addCell(QStringLiteral("Y"), YId, QString::number(int(current->pos().y())));
    addCell(QStringLiteral("Ширина"), WidthId, QString::number(int(frame->rect().width())));
    addCell(QStringLiteral("Высота"), HeightId, QString::number(int(frame->rect().height())));

    QComboBox *hAlign = horizontalAlignCombo(item.value(K::hAlign).toInt());
    addEditor(QStringLiteral("Выравнивание X"), HAlignId, styled(hAlign));
    // The entries follow alignChild's codes: 0 top, 1 bottom, 2 centre. itemPropertyChanged stores
    // the index itself, so reordering them would change what saved layouts mean.
    QComboBox *vAlign
        = comboOf({ QStringLiteral("Сверху"), QStringLiteral("Снизу"), QStringLiteral("По центру") },
            item.value(K::vAlign).toInt());
    addEditor(QStringLiteral("Выравнивание Y"), VAlignId, styled(vAlign));

    auto *font = new QFontComboBox;
    // A font combo is editable, so a family that is not installed still stands as text, and
    // itemPropertyChanged reads back that text.
    font->setCurrentText(item.value(K::font).toString());
    addEditor(QStringLiteral("Шрифт"), FontId, styled(font));

    auto *fontSize = new QSpinBox;
    // A spin box runs from 0 to 99 unless told otherwise, so a stored 120 shows as 99.
    fontSize->setValue(item.value(K::fontSize).toInt());
    addEditor(QStringLiteral("Размер шрифта"), FontSizeId, styled(fontSize));

    const QStringList spacings
        = { QStringLiteral("1,0"), QStringLiteral("1,15"), QStringLiteral("1,5"), QStringLiteral("2,0") };
    // A text that is none of the entries, such as the creation value "1", leaves "1,0" shown.
    QComboBox *spacing = comboOf(
        spacings, qMax(0, spacings.indexOf(item.value(K::lineSpacing).toString(QStringLiteral("1,0")))));
    addEditor(QStringLiteral("Межстрочный интервал"), LineSpacingId, styled(spacing));

    auto *flourish = new QCheckBox;
    flourish->setChecked(item.value(K::fCut).toInt() != 0);
    addEditor(QStringLiteral("Росчерк"), FlourishId, styled(flourish));

    QPushButton *columns = nullptr;
    if (type == BlankItemType::Table) {
        columns = new QPushButton(QStringLiteral("Изменить"));
        addEditor(QStringLiteral("Столбцы"), ColumnsId, columns);
    }

    // Connected only now that every editor shows its value, so filling changes nothing.
    connect(
        hAlign, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &BlankWindow::itemPropertyChanged);
    connect(
        vAlign, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &BlankWindow::itemPropertyChanged);
    connect(
        font, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &BlankWindow::itemPropertyChanged);
    connect(fontSize, QOverload<int>::of(&QSpinBox::valueChanged), this, &BlankWindow::itemPropertyChanged);
    connect(spacing, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
        &BlankWindow::itemPropertyChanged);
    connect(flourish, &QCheckBox::stateChanged, this, &BlankWindow::itemPropertyChanged);
    if (columns)
        connect(columns, &QPushButton::clicked, this, &BlankWindow::tableEdit);

    propertiesLive = true;
}

// Does not ask which editor changed but reads all rows and stores the result. Choosing another
// font therefore also replaces a creation line spacing of "1" by the shown "1,0".
void BlankWindow::itemPropertyChanged()
{
    QGraphicsItem *field = currentField();
    if (!field)
        return;
    QJsonObject item = fieldLayoutItem(field);
    const BlankItemType type = blankItemTypeOf(item);
    QTableWidget *table = ui->propertiesWidget;

    for (int row = 0; row < table->rowCount(); ++row) {
        const QTableWidgetItem *name = table->item(row, 0);
        if (!name)
            continue;
        QWidget *editor = table->cellWidget(row, 1);
        // Goes by id, not by row number, since line spacing comes before the flourish and the
        // columns row exists for tables alone. Geometry rows fall to the default branch and are
        // left to itemValueChanged.
        switch (name->data(Qt::UserRole).toInt()) {
        case TextId:
            if (isTextItem(type)) {
                const QTableWidgetItem *cell = table->item(row, 1);
                const QString value = cell ? cell->text() : QString();
                item.insert(K::value, value);
                if (auto *text = qgraphicsitem_cast<QGraphicsTextItem *>(field->childItems().first()))
                    text->setPlainText(value);
            }
            break;
        case HAlignId:
            if (auto *combo = qobject_cast<QComboBox *>(editor))
                item.insert(K::hAlign, combo->currentIndex());
            break;
        case VAlignId:
            if (auto *combo = qobject_cast<QComboBox *>(editor))
                item.insert(K::vAlign, combo->currentIndex());
            break;
        case FontId:
            if (auto *combo = qobject_cast<QFontComboBox *>(editor))
                item.insert(K::font, combo->currentText());
            break;
        case FontSizeId:
            if (auto *spin = qobject_cast<QSpinBox *>(editor))
                item.insert(K::fontSize, spin->value());
            break;
        case FlourishId:
            if (auto *check = qobject_cast<QCheckBox *>(editor))
                item.insert(K::fCut, check->isChecked() ? 1 : 0);
            break;
        case LineSpacingId:
            if (auto *combo = qobject_cast<QComboBox *>(editor))
                item.insert(K::lineSpacing, combo->currentText());
            break;
        default:
            break;
        }
    }

    if (isTextItem(type)) {
        // The font goes first, because layOutContent works out the alignment from the text's
        // bounds in that font.
        if (auto *text = qgraphicsitem_cast<QGraphicsTextItem *>(field->childItems().first()))
            text->setFont(fieldFont(item));
        layOutContent(field, item);
    }
    storeFieldLayoutItem(field, item);
}

void BlankWindow::itemValueChanged(int row, int col)
{
    // Rows from 5 on hold editors with their own slots, column 0 holds names, and a lowered
    // propertiesLive means the code itself is filling cells.
    if (row > 4 || col != 1 || !propertiesLive)
        return;
    QGraphicsItem *field = currentField();
    if (!field)
        return;
    QJsonObject item = fieldLayoutItem(field);
    QTableWidget *table = ui->propertiesWidget;
    auto cellText = [table](int r) {
        const QTableWidgetItem *cell = table->item(r, 1);
        return cell ? cell->text() : QString();
    };
    const char *numberKeys[] = { K::posX, K::posY, K::sizeW, K::sizeH };
    if (table->item(0, 1))
        item.insert(K::value, cellText(0));
    // Takes all four numbers whichever cell changed, and toInt makes 0 of text that is no whole
    // number. A field dragged to x 12.7 shows 12, and moves to 12 with the next edit of its text.
    for (int r = 1; r <= 4; ++r) {
        if (table->item(r, 1))
            item.insert(numberKeys[r - 1], cellText(r).toInt());
    }
    storeFieldLayoutItem(field, item);

    // Typed sizes bypass the mouse's limits on purpose: 0, negative and over 1000 all stand.
    auto *frame = static_cast<QGraphicsRectItem *>(field);
    // The typed numbers are applied as they are, without addField's drawnItemRect. The rectangle
    // keeps its origin at 0, 0; giving it the position as well would shift it twice.
    frame->setPos(item.value(K::posX).toDouble(), item.value(K::posY).toDouble());
    frame->setRect(0, 0, item.value(K::sizeW).toDouble(), item.value(K::sizeH).toDouble());

    const BlankItemType type = blankItemTypeOf(item);
    if (isTextItem(type)) {
        if (auto *text = qgraphicsitem_cast<QGraphicsTextItem *>(field->childItems().first()))
            text->setPlainText(cellText(0));
    }
    // Runs after the new text and rectangle are set, as it works from both; for a QR code this is
    // where the typed text becomes a new picture.
    layOutContent(field, item);
}

// Called when a drag ends. It brings the table and the content up to date but leaves the field's
// JSON alone, since itemToJson takes the geometry from the scene when saving.
void BlankWindow::invalidateCurrentItem()
{
    QGraphicsItem *field = currentField();
    if (!field)
        return;
    const auto *frame = static_cast<QGraphicsRectItem *>(field);
    const int shown[] = { int(field->pos().x()), int(field->pos().y()), int(frame->rect().width()),
        int(frame->rect().height()) };
    QTableWidget *table = ui->propertiesWidget;
    // setText raises cellChanged too. Were the flag up, itemValueChanged would put the shortened
    // numbers back on the field and turn a dragged 12.7 into 12.
    propertiesLive = false;
    for (int r = 1; r <= 4; ++r) {
        if (QTableWidgetItem *cell = table->item(r, 1))
            cell->setText(QString::number(shown[r - 1]));
    }
    propertiesLive = true;
    layOutContent(field, fieldLayoutItem(field));
}

void BlankWindow::tableEdit()
{
    QGraphicsItem *field = currentField();
    if (!field)
        return;
    QJsonObject item = fieldLayoutItem(field);
    if (blankItemTypeOf(item) != BlankItemType::Table)
        return;

    TableLayoutDialog dialog(nullptr);
    dialog.setColumns(item.value(K::columnsWidth).toArray(), item.value(K::columnsAlign).toArray());
    dialog.setRowFrom(item.value(K::rowFrom).toInt());
    dialog.setRowTo(item.value(K::rowTo).toInt());
    // Blocks until the dialog closes, so the item read above is still current when the results are
    // stored.
    dialog.exec();

    // A cancelled dialog gives back what it was given.
    item.insert(K::columnsWidth, dialog.columnsWidth());
    item.insert(K::columnsAlign, dialog.columnsAlign());
    item.insert(K::rowFrom, dialog.rowFrom());
    item.insert(K::rowTo, dialog.rowTo());
    // No redraw follows: the designer shows a table as its text, and its columns and row range
    // appear nowhere on the scene.
    storeFieldLayoutItem(field, item);
}
