#pragma once
// Layout items and a driver for the print preview, shared by the printing tests.

#include "childwidget.h"
#include "model/blanklayout.h"
#include "printing/prinpreviewdialog.h"
#include "testsupport.h"

#include <QGraphicsScene>
#include <QGraphicsView>
#include <QJsonArray>
#include <QTimer>
#include <functional>
#include <memory>

namespace previewfixture {

inline QJsonObject textItem(
    const QString &value, qreal x, qreal y, qreal w, qreal h, const QJsonObject &extra = {})
{
    QJsonObject item { { "type", 0 }, { "value", value }, { "pos_x", x }, { "pos_y", y }, { "size_w", w },
        { "size_h", h }, { "font", "" }, { "font_size", 0 }, { "h_align", 0 }, { "v_align", 0 },
        { "line_spacing", "1" } };
    for (auto it = extra.begin(); it != extra.end(); ++it)
        item.insert(it.key(), it.value());
    return item;
}

// The layout keeps 98 x 98 as the designer creates it; the preview must ignore it.
inline QJsonObject qrItem(const QString &value, qreal x, qreal y, qreal w = 98, qreal h = 98)
{
    return QJsonObject { { "type", 1 }, { "value", value }, { "pos_x", x }, { "pos_y", y }, { "size_w", w },
        { "size_h", h } };
}

inline QJsonObject tableItem(
    const QString &tag, qreal x, qreal y, qreal w, qreal h, const QJsonObject &extra = {})
{
    QJsonObject item = textItem(tag, x, y, w, h, extra);
    item.insert("type", 2);
    return item;
}

inline QByteArray layout(const QList<QJsonObject> &items)
{
    QJsonArray array;
    for (const QJsonObject &item : items)
        array.append(item);
    return blankLayoutBytes(array);
}

inline QGraphicsScene *previewScene(PrinPreviewDialog *dialog)
{
    return testsupport::child<QGraphicsView>(dialog, "documentView")->scene();
}

// Runs the preview of a document through its own exec(); step sees it while it is shown,
// and whatever step leaves open is closed afterwards. Returns what exec() returned.
inline int runPreview(const QVariant &documentId, const std::function<void(PrinPreviewDialog *)> &step,
    testsupport::ModalDriver *driver = nullptr)
{
    // One driver at a time: a second one would reject what the first is answering.
    std::unique_ptr<testsupport::ModalDriver> own;
    if (!driver)
        own.reset(driver = new testsupport::ModalDriver);
    testsupport::ModalDriver &modals = *driver;
    // The step runs from the preview's own event loop, not from the driver's poll, so that the
    // driver can answer the modals the step opens.
    modals.expect<PrinPreviewDialog>([&step](PrinPreviewDialog *dialog) {
        QTimer::singleShot(0, dialog, [&step, dialog] {
            step(dialog);
            if (dialog->isVisible())
                dialog->reject();
        });
    });
    PrinPreviewDialog dialog(documentId);
    return dialog.exec();
}

} // namespace previewfixture
