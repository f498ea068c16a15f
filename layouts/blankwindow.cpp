/*
 * Runs a visual designer for one printed blank. loadBlank draws the sheet and its stored items,
 * the toolbar and the tag tree add new ones, and saveLayout writes the scene back to the database.
 * On the scene an item is a rectangle with a text or QR picture as its child, and its JSON travels
 * with the rectangle through storeFieldLayoutItem and fieldLayoutItem. Stored and new items meet
 * in addField, which places them by pageSize. Edits live in the scene until saveLayout, and
 * blankId must be set before either load method runs.
 */
#include "layouts/blankwindow.h"

#include "app/helpers.h"
#include "layouts/designerfield.h"
#include "layouts/resizablerectitem.h"
#include "layouts/resizelimits.h"
#include "layouts/tavrilview.h"
#include "model/blanklayout.h"
#include "model/dbutil.h"
#include "model/records.h"
#include "model/units.h"
#include "printing/backgroundpicture.h"
#include "printing/qrcodeencoder.h"
#include "ui_blankwindow.h"

#include <QCloseEvent>
#include <QDebug>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QJsonArray>
#include <QMessageBox>
#include <QRandomGenerator>
#include <QSqlError>
#include <QSqlQuery>
#include <QToolBar>

namespace K = BlankLayoutKey;

namespace {

// The tag goes into column 1 under UserRole, where treeItemDblClick looks for it; the two must
// agree on both.
QTreeWidgetItem *addTagEntry(QTreeWidgetItem *parent, const QString &text, const QString &tag)
{
    auto *entry = new QTreeWidgetItem(parent, { text });
    entry->setData(1, Qt::UserRole, tag);
    return entry;
}

struct TagEntry
{
    const char *text;
    const char *tag;
};

// The heading itself gets no tag, so a double click on it finds an empty string and adds nothing.
void addTagGroup(QTreeWidget *tree, const QString &group, std::initializer_list<TagEntry> entries)
{
    auto *parent = new QTreeWidgetItem(tree, { group });
    for (const TagEntry &entry : entries)
        addTagEntry(parent, QString::fromUtf8(entry.text), QLatin1String(entry.tag));
}

} // namespace

BlankWindow::BlankWindow(QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui::BlankWindow)
{
    ui->setupUi(this);
    propertiesLive = true;
    setStyleSheet(windowStyleSheet(styleSheet()));

    auto *toolBarTop = new QToolBar(this);
    toolBarTop->setObjectName(QStringLiteral("toolBarTop"));
    addToolBar(Qt::TopToolBarArea, toolBarTop);
    toolBarTop->setMovable(false);
    toolBarTop->setOrientation(Qt::Horizontal);
    toolBarTop->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toolBarTop->setIconSize(QSize(40, 40));
    toolBarTop->setStyleSheet(QStringLiteral("QToolButton { background: #FFFFFF; color: #333333; "
                                             "font-family: Roboto; font-style: normal; font-weight: normal; "
                                             "font-size: 12px; line-height: 12px; }"));
    toolBarTop->addAction(QIcon(QStringLiteral(":/res/text-box.png")), QStringLiteral("ДОБАВИТЬ\nТЕКСТ"),
        this, &BlankWindow::addTextItem);
    toolBarTop->addAction(QIcon(QStringLiteral(":/res/table.png")), QStringLiteral("ДОБАВИТЬ\nТАБЛИЦУ"), this,
        &BlankWindow::addTableItem);
    toolBarTop->addAction(
        QIcon(QStringLiteral(":/res/qr.png")), QStringLiteral("ДОБАВИТЬ QR"), this, &BlankWindow::addQRItem);

    ui->splitter->setSizes({ 150, 400, 150 });

    // addField hands this one object to each field, so it has to outlive the items on the scene.
    limits = new ResizeLimits(QSizeF(30, 30));

    view = new TavrilView(this);
    ui->blankViewLayout->addWidget(view);
    scene = new QGraphicsScene;
    view->setScene(scene);

    ui->propertiesWidget->setSelectionMode(QAbstractItemView::SingleSelection);
    ui->propertiesWidget->horizontalHeader()->setStretchLastSection(true);

    connect(ui->blankTree, &QTreeWidget::itemDoubleClicked, this, &BlankWindow::treeItemDblClick);
    connect(scene, &QGraphicsScene::selectionChanged, this, &BlankWindow::sceneSelectionChanged);
    connect(view, &TavrilView::endDrag, this, &BlankWindow::invalidateCurrentItem);
    connect(ui->propertiesWidget, &QTableWidget::cellChanged, this, &BlankWindow::itemValueChanged);
}

BlankWindow::~BlankWindow()
{
    // The editors in the property table talk to the scene: silence them before it goes.
    disconnect(scene, nullptr, this, nullptr);
    // Deleting the scene deletes its fields, which were given a pointer to limits; that is why
    // limits goes after it.
    delete scene;
    delete limits;
    delete ui;
}

void BlankWindow::loadBlank()
{
    QSqlQuery query;
    if (!selectById(query, QStringLiteral("blanks"),
            QStringLiteral("FONT, FONT_SIZE, BACKGROUND_IMG, PAPER_FORMAT, PAPER_ORIENTATION, SIZE_WIDTH, "
                           "SIZE_HEIGHT, CONTENT"),
            blankId)) {
        logDriverError(QStringLiteral("Unable to execute select from blanks"), query);
        return;
    }
    blankRead = true;
    query.next();

    const int sizeWidth = query.value(QStringLiteral("SIZE_WIDTH")).toInt();
    const int sizeHeight = query.value(QStringLiteral("SIZE_HEIGHT")).toInt();
    const QPixmap background = loadBackgroundPicture(query.value(QStringLiteral("BACKGROUND_IMG")).toString(),
        QSize(mmToPx(sizeWidth), mmToPx(sizeHeight)));

    // Formats 0 and 1 have fixed sizes and ignore the size columns; other codes use the columns.
    // Orientation 0 then swaps the sides, except for format 42: A5 starts as 148 by 210 mm and
    // with orientation 0 lies 210 wide and 148 high.
    const int format = query.value(QStringLiteral("PAPER_FORMAT")).toInt();
    int width = mmToPx(sizeWidth), height = mmToPx(sizeHeight);
    if (format == 0) {
        width = mmToPx(210);
        height = mmToPx(297);
    } else if (format == 1) {
        width = mmToPx(148);
        height = mmToPx(210);
    }
    // A custom sheet's size columns already describe it as it lies.
    if (query.value(QStringLiteral("PAPER_ORIENTATION")).toInt() == 0 && format != 42)
        std::swap(width, height);

    // Must be set before the items are added below, since addField places them by this size.
    pageSize = QSizeF(width, height);
    scene->setSceneRect(0, 0, width, height);
    // The sheet and its background go in first and so lie beneath the fields. Neither has child
    // items, so itemToJson keeps both out of the saved layout.
    scene->addRect(0, 0, width, height, QPen(Qt::black), QBrush(Qt::white, Qt::SolidPattern));
    scene->addPixmap(background);

    defaultFont = QFont(
        query.value(QStringLiteral("FONT")).toString(), query.value(QStringLiteral("FONT_SIZE")).toInt());

    const QVector<QJsonObject> items = blankLayoutItems(query.value(QStringLiteral("CONTENT")));
    for (const QJsonObject &item : items)
        addItemFromJson(item);
    if (!items.isEmpty())
        view->viewport()->update();
}

void BlankWindow::loadFieldTree()
{
    QSqlQuery query;
    if (!selectById(query, QStringLiteral("blanks"), QStringLiteral("FORM_ID"), blankId)) {
        logDriverError(QStringLiteral("Unable to execute select from blanks"), query);
        return;
    }
    query.next();
    const int formId = query.value(0).toInt();

    addTagGroup(ui->blankTree, QStringLiteral("Организация"),
        {
            { "Название огранизации ВП", "#ORG_NAME_1" },
            { "Название организации ПП", "#ORG_NAME_2" },
            { "Регион (область)", "#ORG_REGION" },
            { "Населённый пункт", "#ORG_LOCALITY" },
            { "Полное имя директора", "#ORG_DIRECTOR" },
            { "Сокращенное имя директора", "#ORG_DIRECTOR_SHORT" },
        });
    addTagGroup(ui->blankTree, QStringLiteral("Основные поля"),
        {
            { "Фамилия", "#LNAME" },
            { "Имя", "#FNAME" },
            { "Отчество", "#MNAME" },
            { "Дата рождения", "#BIRTH_DATE" },
            { "Дата выдачи", "#ISSUE_DATE" },
            { "Дата изменения", "#EDIT_DATE" },
            { "Серия бланка", "#BLANK_SER" },
            { "Номер бланка", "#BLANK_NO" },
            { "Дубликат", "#DUPLICATE" },
        });

    // Added before the form is read, so the heading stands even if that query fails or finds no
    // row.
    auto *own = new QTreeWidgetItem(ui->blankTree, { QStringLiteral("Дополнительные поля") });
    QSqlQuery fields;
    if (!selectById(fields, QStringLiteral("forms"), QStringLiteral("FIELDS"), formId)) {
        logDriverError(QStringLiteral("Unable to execute select items query"), fields);
        return;
    }
    if (!fields.next())
        return;
    const QJsonArray definitions = fieldDefinitions(fields.value(0));
    for (const QJsonValue &value : definitions) {
        const QJsonObject definition = value.toObject();
        // The type code follows the tag after a comma, so that a double click can tell a table
        // from a text: tag #A with code 3 is kept as "#A,3". The built-in tags above carry no code
        // and count as text.
        addTagEntry(own, definition.value(RecordKey::name).toString(),
            definition.value(RecordKey::tag).toString() + QLatin1Char(',')
                + QString::number(fieldTypeCode(fieldTypeOf(definition))));
    }
}

// Picks a point 10 to 59 pixels from the top left corner of the visible area and maps it to the
// scene, so the new item appears in view however the sheet is scrolled. The zero size leaves the
// choice of size to createItem.
void BlankWindow::addItemAtRandomPoint(const QString &value, BlankItemType type)
{
    QRandomGenerator *random = QRandomGenerator::global();
    const int x = 10 + int(random->bounded(50u));
    const int y = 10 + int(random->bounded(50u));
    createItem(QRectF(view->mapToScene(QPoint(x, y)), QSizeF(0, 0)), value, type);
}

void BlankWindow::addTextItem()
{
    addItemAtRandomPoint(QStringLiteral("#LNAME"), BlankItemType::Text);
}

void BlankWindow::addQRItem()
{
    addItemAtRandomPoint(QStringLiteral("#LNAME #FNAME #MNAME"), BlankItemType::Qr);
}

void BlankWindow::addTableItem()
{
    addItemAtRandomPoint(QStringLiteral("#TABLE"), BlankItemType::Table);
}

void BlankWindow::treeItemDblClick(QTreeWidgetItem *item)
{
    if (!item)
        return;
    const QString data = item->data(1, Qt::UserRole).toString();
    if (data.isEmpty())
        return;
    // Splits what loadFieldTree stored: "#A,3" gives tag #A and code 3. isNumber is checked
    // because toInt returns 0 for text it cannot read, and 0 could pass for a real code.
    const int comma = data.indexOf(QLatin1Char(','));
    bool isNumber = false;
    const int fieldType = comma < 0 ? -1 : data.mid(comma + 1).toInt(&isNumber);
    addItemAtRandomPoint(comma < 0 ? data : data.left(comma),
        isNumber && fieldType == fieldTypeCode(FieldType::Table) ? BlankItemType::Table
                                                                 : BlankItemType::Text);
}

// Builds the JSON of a new item, has addField make its rectangle, then hangs the text or picture
// on it. A text joins the scene first, on its own, because its measured size decides the
// rectangle's.
void BlankWindow::createItem(const QRectF &rectangle, const QString &value, BlankItemType type)
{
    QRectF rect = rectangle;
    QJsonObject item { { K::vAlign, 2 }, { K::hAlign, 2 } };
    QGraphicsTextItem *text = nullptr;
    QGraphicsPixmapItem *picture = nullptr;

    // The size of a new text is measured in the application's font, before the blank's is applied.
    auto sizeToText = [&] {
        text = scene->addText(value);
        // A size of at most 1 by 1 means none was given. The measured size is then raised where
        // needed: a text of 80 by 22 gets 200 by 50, one of 260 by 22 gets 260 by 50.
        if (rect.width() <= 1 && rect.height() <= 1) {
            rect.setSize(text->boundingRect().size());
            rect.setWidth(qMax<qreal>(rect.width(), 200));
            rect.setHeight(qMax<qreal>(rect.height(), 50));
        }
    };
    if (type == BlankItemType::Text) {
        sizeToText();
    } else if (type == BlankItemType::Qr) {
        // A code asked for at 96 pixels in a 98 pixel field leaves a margin of one pixel on each
        // side, which matches its position of (1, 1) below.
        picture = scene->addPixmap(fieldQrPicture(value, 96));
        rect.setSize(QSizeF(98, 98));
    } else if (type == BlankItemType::Table) {
        item.insert(K::columnsAlign, QJsonArray { 0 });
        item.insert(K::columnsWidth, QJsonArray { 150 });
        item.insert(K::vAlign, 0);
        item.insert(K::hAlign, 0);
        item.insert(K::rowFrom, 1);
        item.insert(K::rowTo, 10);
        sizeToText();
    }

    item.insert(K::type, static_cast<int>(type));
    item.insert(K::posX, rect.x());
    item.insert(K::posY, rect.y());
    item.insert(K::sizeW, rect.width());
    item.insert(K::sizeH, rect.height());
    item.insert(K::value, value);
    item.insert(K::font, defaultFont.family());
    item.insert(K::fontSize, defaultFont.pointSize());
    item.insert(K::lineSpacing, QStringLiteral("1"));

    ResizableRectItem *field = addField(item);

    if (text) {
        text->setFont(defaultFont);
        text->setParentItem(field);
        // Aligns within field->rect() rather than rect, since addField may draw the field at
        // another size. The font is set first because it changes the text's bounds.
        text->setPos(alignChild(field->rect(), text->boundingRect(), item.value(K::hAlign).toInt(),
            item.value(K::vAlign).toInt()));
    } else if (picture) {
        picture->setParentItem(field);
        picture->setPos(1, 1);
    }

    // Selecting comes last: it makes sceneSelectionChanged fill the property table, and
    // currentField accepts a field only once it has a child.
    scene->clearSelection();
    field->setSelected(true);
}

ResizableRectItem *BlankWindow::addField(const QJsonObject &item)
{
    const QRectF drawn = drawnItemRect(item, pageSize);
    // The rectangle starts at its own origin and the position carries the location; itemToJson
    // reads the two apart in the same way.
    auto *field = new ResizableRectItem(QRectF(QPointF(0, 0), drawn.size()), limits);
    // Keeps the item as given, not as drawn, so that itemToJson can later tell a clamped number
    // from a moved field.
    storeFieldLayoutItem(field, item);
    field->setPos(drawn.topLeft());
    field->setFlags(
        QGraphicsItem::ItemIsSelectable | QGraphicsItem::ItemIsFocusable | QGraphicsItem::ItemIsMovable);
    scene->addItem(field);
    return field;
}

void BlankWindow::addItemFromJson(const QJsonObject &item)
{
    ResizableRectItem *field = addField(item);

    const BlankItemType type = blankItemTypeOf(item);
    if (isTextItem(type)) {
        auto *text = new QGraphicsTextItem(field);
        text->setPlainText(item.value(K::value).toString());
        text->setFont(fieldFont(item));
        layOutContent(field, item);
    } else if (type == BlankItemType::Qr) {
        auto *picture = new QGraphicsPixmapItem(
            fieldQrPicture(item.value(K::value).toString(), fieldQrSide(field->rect().size())), field);
        picture->setPos(1, 1);
    }
}

// Code 0 is left or top, 1 right or bottom, 2 centre; another code leaves that coordinate at 0. In
// a field 200 wide, a text 81 wide gets x 119 on the right and 59 in the centre, cut from 59.5.
// Centred in a field 50 wide it starts at -15.
QPoint BlankWindow::alignChild(const QRectF &field, const QRectF &content, int hAlign, int vAlign)
{
    qreal x = 0, y = 0;
    if (hAlign == 0)
        x = field.left();
    else if (hAlign == 1)
        x = field.right() - content.width();
    else if (hAlign == 2)
        x = field.left() + (field.width() - content.width()) * 0.5;
    if (vAlign == 0)
        y = field.top();
    else if (vAlign == 1)
        y = field.bottom() - content.height();
    else if (vAlign == 2)
        y = field.top() + (field.height() - content.height()) * 0.5;
    // int() truncates toward zero, as the stored layouts expect.
    return QPoint(int(x), int(y));
}

bool BlankWindow::itemToJson(QGraphicsItem *item, QJsonObject &object) const
{
    if (item->type() != QGraphicsRectItem::Type || item->childItems().isEmpty())
        return false;
    const auto *field = static_cast<QGraphicsRectItem *>(item);
    object = fieldLayoutItem(field);
    // A stored number drawn clamped stays as stored while the field still shows it where it was drawn.
    const QRectF drawn = drawnItemRect(object, pageSize);
    // Writes the current number if the field has moved or if the stored one was drawn unchanged.
    // Say a stored x of 5000 was drawn at 700: while the field stays at 700, 5000 is kept; after a
    // drag to 650, 650 is saved.
    auto update = [&object](const char *key, qreal now, qreal drawnAt) {
        if (now != drawnAt || object.value(QLatin1String(key)).toDouble() == drawnAt)
            object.insert(QLatin1String(key), now);
    };
    update(K::posX, field->pos().x(), drawn.x());
    update(K::posY, field->pos().y(), drawn.y());
    update(K::sizeW, field->rect().width(), drawn.width());
    update(K::sizeH, field->rect().height(), drawn.height());
    return true;
}

bool BlankWindow::saveLayout()
{
    if (!blankRead) {
        QMessageBox::about(
            this, QStringLiteral("Ошибка"), QStringLiteral("Ошибка сохранения бланка: SQL Error"));
        qDebug().noquote() << QStringLiteral("Unable to update blanks: the blank was not read");
        return false;
    }
    QJsonArray fields;
    // The walk also meets the sheet, the background and the child items, which itemToJson turns
    // away. The topmost field comes first in the array.
    for (QGraphicsItem *item : scene->items(Qt::DescendingOrder)) {
        QJsonObject object;
        if (itemToJson(item, object))
            fields.append(object);
    }

    QSqlQuery query;
    bool saved = query.prepare(QStringLiteral("UPDATE blanks SET CONTENT = :CONTENT WHERE ID = ")
        + QString::number(blankId) + QLatin1Char(';'));
    if (saved) {
        query.bindValue(QStringLiteral(":CONTENT"), blankLayoutBytes(fields));
        saved = query.exec();
    }
    // A blank deleted meanwhile updates no row: nothing was stored.
    const bool gone = saved && query.numRowsAffected() < 1;
    if (!saved || gone) {
        QMessageBox::about(
            this, QStringLiteral("Ошибка"), QStringLiteral("Ошибка сохранения бланка: SQL Error"));
        // An update that ran but matched no row leaves no driver error, so that case needs a text
        // of its own.
        qDebug().noquote() << (gone
                ? QStringLiteral("Unable to update blanks: no blank with ID ") + QString::number(blankId)
                : query.lastError().text());
        return false;
    }
    return true;
}

void BlankWindow::on_buttonAccept_clicked()
{
    // A failed save keeps the window, and every edit in it, open for another try or a cancel.
    if (saveLayout())
        close();
}

void BlankWindow::on_buttonReject_clicked()
{
    close();
}

void BlankWindow::closeEvent(QCloseEvent *event)
{
    // The base class decides first, so closed() goes out only for a close that was accepted.
    QMainWindow::closeEvent(event);
    if (event->isAccepted())
        emit closed();
}
