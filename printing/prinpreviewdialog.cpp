/*
 * Fills a scene with one document's data in a chosen blank layout and prints that same scene. exec
 * lists the blanks and renders the first; choosing another one in the combo box renders again.
 * renderBlank loads page size, offsets, fonts and document values into members, which
 * addBlankField then reads for each layout item and printScene reads for the page setup, so
 * rendering must come before printing. printScene changes the scene temporarily and restores it
 * before any failure message about the print itself appears.
 */
#include "printing/prinpreviewdialog.h"

#include "app/helpers.h"
#include "model/blanklayout.h"
#include "model/dbutil.h"
#include "model/placeholders.h"
#include "model/records.h"
#include "model/units.h"
#include "printing/backgroundpicture.h"
#include "printing/blankfielditems.h"
#include "printing/printjob.h"
#include "printing/qrcodeencoder.h"
#include "ui_prinpreviewdialog.h"

#include <QDebug>
#include <QFile>
#include <QGraphicsPixmapItem>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QMessageBox>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QSqlQuery>
#include <QSqlRecord>

namespace {

// Why a painter could not be opened on the printer. The print engines keep no reason
// of their own; for a file, the file system gives it.
QString printFailureReason(const QPrinter &printer)
{
    const QString file = printer.outputFileName();
    if (!file.isEmpty()) {
        // Append mode tests write access without truncating a file that is already there. A file
        // that the probe itself created is removed again.
        QFile probe(file);
        const bool existed = probe.exists();
        if (!probe.open(QIODevice::Append))
            return QStringLiteral("Не удалось открыть файл %1: %2").arg(file, probe.errorString());
        probe.close();
        if (!existed)
            probe.remove();
        // The file can be opened, so the cause lies elsewhere and only a general message is
        // possible.
        return QStringLiteral("Не удалось записать файл %1").arg(file);
    }
    return QStringLiteral("Принтер \"%1\" не принял задание").arg(printer.printerName());
}

// A QR code printed at one scene pixel per module has modules of about 0.26 mm: it only
// scans when the page carries every module sharp, so no smoothing and no lossy compression.
class QrPixmapItem : public QGraphicsPixmapItem
{
public:
    using QGraphicsPixmapItem::QGraphicsPixmapItem;

    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override
    {
        // The painter is shared with the items drawn after this one, so the hint is put back to
        // its former value.
        const bool lossless = painter->testRenderHint(QPainter::LosslessImageRendering);
        painter->setRenderHint(QPainter::LosslessImageRendering, true);
        QGraphicsPixmapItem::paint(painter, option, widget);
        painter->setRenderHint(QPainter::LosslessImageRendering, lossless);
    }
};

} // namespace

PrinPreviewDialog::PrinPreviewDialog(const QVariant &documentId, QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::PrinPreviewDialog)
    , documentId(documentId)
{
    ui->setupUi(this);
    setStyleSheet(windowStyleSheet(styleSheet()));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
}

PrinPreviewDialog::~PrinPreviewDialog()
{
    // The scene has no parent and the view does not own it, so it must be released here. Deferred
    // deletion lets it outlive the view, which goes as a child widget in the base destructor.
    if (scene)
        scene->deleteLater();
    delete ui;
}

int PrinPreviewDialog::exec()
{
    const QList<BlankEntry> blanks = blanksForDocument(documentId);
    if (blanks.isEmpty()) {
        QMessageBox::about(
            this, QStringLiteral("Ошибка"), QStringLiteral("Для документа нет доступных бланков"));
        return 0;
    }
    // On the first run, adding the first entry moves the current index from -1 to 0 and so fires
    // the index slot. The scene does not exist yet at that point, so the slot does nothing and the
    // explicit renderBlank below draws the first blank.
    for (const BlankEntry &blank : blanks)
        ui->comboBoxBlank->addItem(blank.first, blank.second);
    if (!scene) {
        scene = new QGraphicsScene;
        ui->documentView->setScene(scene);
        ui->documentView->setAlignment(Qt::AlignCenter);
    }
    setModal(true);
    show();
    renderBlank(scene, documentId, ui->comboBoxBlank->currentData());
    return QDialog::exec();
}

QList<PrinPreviewDialog::BlankEntry> PrinPreviewDialog::blanksForDocument(const QVariant &documentId) const
{
    QSqlQuery query;
    // An unreadable document gives an empty list, which exec reports in the same way as a type
    // without blanks.
    if (!selectById(query, QStringLiteral("docs"), QStringLiteral("DOC_TYPE"), documentId) || !query.next())
        return {};
    return blanksForForm(query.value(0));
}

QList<PrinPreviewDialog::BlankEntry> PrinPreviewDialog::blanksForForm(const QVariant &formId)
{
    QList<BlankEntry> blanks;
    QSqlQuery query;
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT ID, NAME FROM blanks WHERE FORM_ID = :FormId"));
    query.bindValue(QStringLiteral(":FormId"), formId);
    if (!query.exec())
        return blanks;
    // The entry's order is the reverse of the query's: the name becomes the combo text and the ID
    // its data.
    while (query.next())
        blanks.append({ query.value(1).toString(), query.value(0) });
    return blanks;
}

void PrinPreviewDialog::on_comboBoxBlank_currentIndexChanged(int)
{
    if (scene)
        renderBlank(scene, documentId, ui->comboBoxBlank->currentData());
}

void PrinPreviewDialog::on_buttonReject_clicked()
{
    reject();
}

bool PrinPreviewDialog::renderBlank(
    QGraphicsScene *target, const QVariant &documentId, const QVariant &blankId)
{
    // Clearing deletes the items, the background among them. Its pointer must be reset before any
    // early return, or printScene would hide and show a deleted item.
    target->clear();
    backgroundItem = nullptr;
    renderTarget = target;

    QSqlQuery document;
    if (!selectById(document, QStringLiteral("docs"), QStringLiteral("*"), documentId) || !document.next())
        return false;
    QSqlQuery blank;
    if (!selectById(blank, QStringLiteral("blanks"), QStringLiteral("*"), blankId) || !blank.next())
        return false;
    const QSqlRecord record = blank.record();
    const int width = record.value(QStringLiteral("SIZE_WIDTH")).toInt();
    const int height = record.value(QStringLiteral("SIZE_HEIGHT")).toInt();

    // The size is kept in millimetres for the page setup in printScene, while the scene itself is
    // measured in pixels.
    blankWidth = width;
    blankHeight = height;
    target->setSceneRect(0, 0, mmToPx(width), mmToPx(height));
    offsetX = record.value(QStringLiteral("OFFSET_X")).toInt();
    offsetY = record.value(QStringLiteral("OFFSET_Y")).toInt();
    ui->documentView->resetTransform();

    const QPixmap picture = loadBackgroundPicture(
        record.value(QStringLiteral("BACKGROUND_IMG")).toString(), QSize(mmToPx(width), mmToPx(height)));
    // Items of equal Z value stack in the order they are added, so the picture goes in before the
    // fields to lie beneath them.
    if (!picture.isNull())
        backgroundItem = target->addPixmap(picture);

    blankFont = QFont(record.value(QStringLiteral("FONT")).toString());
    // A null or zero size leaves the font's default point size in place.
    const int fontSize = record.value(QStringLiteral("FONT_SIZE")).toInt();
    if (fontSize > 0)
        blankFont.setPointSize(fontSize);

    paperFormat = record.value(QStringLiteral("PAPER_FORMAT")).toInt();
    orientation = record.value(QStringLiteral("PAPER_ORIENTATION")).toInt();

    const QVector<QJsonObject> items = blankLayoutItems(record.value(QStringLiteral("CONTENT")));
    const QSqlRecord documentRecord = document.record();
    // Both value sets must be loaded before the loop below, because addBlankField resolves tags
    // and table fields from them.
    docValues = documentValues(documentRecord);
    content = columnJsonObject(documentRecord.value(QStringLiteral("CONTENT")));

    for (const QJsonObject &item : items)
        addBlankField(item);
    return true;
}

void PrinPreviewDialog::addBlankField(const QJsonObject &item)
{
    if (!renderTarget)
        return;
    const QString value = item.value(BlankLayoutKey::value).toString();
    const QRectF drawn = drawnItemRect(item, renderTarget->sceneRect().size());
    const QString family = item.value(BlankLayoutKey::font).toString();
    const int size = item.value(BlankLayoutKey::fontSize).toInt();

    QFont font = blankFont;
    if (!family.isEmpty())
        font.setFamily(family);
    // Sizes up to 6, including a missing one read as 0, keep the blank's own size: 6 is ignored, 7
    // applies.
    if (size > 6)
        font.setPointSize(size);

    if (blankItemTypeOf(item) == BlankItemType::Qr) {
        QPixmap code;
        makeQrPixmap(replaceTags(value, docValues, content), code);
        // One scene pixel per module, never scaled to the item's box.
        auto *qr = new QrPixmapItem(code);
        qr->setTransformationMode(Qt::FastTransformation);
        qr->setPos(drawn.topLeft());
        renderTarget->addItem(qr);
        return;
    }

    // The document's field decides, not the item's type: a table tag makes a table.
    QJsonObject drawnItem = item;
    // The width goes into a copy, leaving the layout item untouched. The text builder fixes its
    // label to this width when there is a flourish.
    drawnItem.insert(BlankLayoutKey::sizeW, drawn.width());
    // The lookup uses the raw value, before any tags are replaced. Ordinary text matches no key,
    // yields no object and so ends up in the text builder.
    const QJsonValue entry = content.value(value);
    QGraphicsProxyWidget *field = nullptr;
    if (entry.isObject() && fieldTypeOf(entry.toObject()) == FieldType::Table)
        field = createBlankFieldTableItem(entry.toObject(), drawnItem, font);
    else
        field = createBlankFieldTextItem(replaceTags(value, docValues, content), drawnItem, font);
    // The geometry is set on the finished container, whose layout then divides the box between
    // content and flourish. The scene takes ownership on adding.
    field->setGeometry(drawn);
    renderTarget->addItem(field);
}

void PrinPreviewDialog::on_buttonPrint_clicked()
{
    // The button stays disabled while the dialog and the job run, so a second click cannot start
    // another print.
    ui->buttonPrint->setEnabled(false);
    QPrinter printer(QPrinter::HighResolution);
    QPrintDialog dialog(&printer, this);
    if (dialog.exec() == QDialog::Accepted)
        printScene(&printer);
    ui->buttonPrint->setEnabled(true);
}

bool PrinPreviewDialog::printScene(QPrinter *printer)
{
    if (!scene)
        return false;
    // Returns false itself, so that each failing branch can show its message and leave in one
    // statement.
    auto refuse = [this](const QString &reason) {
        QMessageBox::about(this, QStringLiteral("Ошибка"), QStringLiteral("Печать не выполнена. ") + reason);
        return false;
    };
    // A page without width or height prints next to nothing and must not pass for a print.
    if (paperFormat == 42 && (blankWidth <= 0 || blankHeight <= 0))
        return refuse(QStringLiteral("размер листа равен нулю"));

    // The print dialog resets the page to the queue's default, so the blank's page is set here.
    printer->setPageOrientation(orientation == 0 ? QPageLayout::Landscape : QPageLayout::Portrait);
    switch (paperFormat) {
    case 0:
        printer->setPageSize(QPageSize(QPageSize::A4));
        break;
    case 1:
        printer->setPageSize(QPageSize(QPageSize::A5));
        break;
    // A landscape blank 210 wide and 100 high is passed as 100 x 210, which the orientation turns
    // back into 210 x 100.
    case 42: {
        // Given as a portrait size; the landscape orientation turns it.
        const QSizeF size
            = orientation == 0 ? QSizeF(blankHeight, blankWidth) : QSizeF(blankWidth, blankHeight);
        printer->setPageSize(QPageSize(size, QPageSize::Millimeter, QString(), QPageSize::ExactMatch));
        break;
    }
    // An unknown format does not stop the print; the printer keeps the page size it has.
    default:
        qDebug() << "PrinPreviewDialog Error: Unknown page format";
        break;
    }

    QString reason;
    // Asked before the scene is touched, so a refusal here has nothing to undo.
    if (!printerAcceptsJobs(*printer, &reason))
        return refuse(reason);

    const bool hideBackground = backgroundItem && !ui->checkPrintBG->isChecked();
    if (hideBackground)
        backgroundItem->hide();
    // Zero margins and full-page mode map the scene onto the whole sheet instead of the printable
    // area.
    printer->setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
    printer->setFullPage(true);

    // A positive offset moves the printed content left and up.
    const QPointF shift(-mmToPx(offsetX), -mmToPx(offsetY));
    // The list also holds child items, such as the proxies inside a field's container. They move
    // with their parent, so shifting them too would displace them twice. The moved items are
    // remembered for the way back.
    const QList<QGraphicsItem *> items = scene->items();
    QList<QGraphicsItem *> moved;
    for (QGraphicsItem *item : items) {
        if (!item->parentItem()) {
            item->moveBy(shift.x(), shift.y());
            moved.append(item);
        }
    }

    QPainter painter;
    bool printed = painter.begin(printer);
    if (printed) {
        // Empty rectangles mean the whole scene rectangle onto the whole page. That rectangle was
        // set explicitly in renderBlank, so moving the items does not change it and the offset
        // shows on paper.
        scene->render(&painter, QRectF(), QRectF(), Qt::KeepAspectRatio);
        // The job must be ended before its delivery can be checked. For a queue the check reads
        // the status of this thread's last CUPS request, so no other request may come in between.
        printed = painter.end() && printJobDelivered(*printer, &reason);
    }

    // The preview stays open when printing failed: it must show the blank as before.
    for (QGraphicsItem *item : moved)
        item->moveBy(-shift.x(), -shift.y());
    if (hideBackground)
        backgroundItem->show();

    // The reason is still empty when the painter failed to begin or end; only then is the printer
    // or the output file examined for one.
    if (!printed)
        return refuse(reason.isEmpty() ? printFailureReason(*printer) : reason);
    // Only a successful print closes the dialog.
    accept();
    return true;
}
