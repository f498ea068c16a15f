/*
 * Keeps a field's layout object in its graphics item as JSON bytes and derives the font, the
 * alignment chooser and the QR picture from layout values.
 */
#include "layouts/designerfield.h"

#include "model/blanklayout.h"
#include "printing/qrcodeencoder.h"

#include <QComboBox>
#include <QGraphicsItem>
#include <QJsonDocument>

QJsonObject fieldLayoutItem(const QGraphicsItem *field)
{
    // Absent or unparsable data gives an empty object, so callers read default values instead of
    // failing.
    return QJsonDocument::fromJson(field->data(layoutItemDataKey).toByteArray()).object();
}

void storeFieldLayoutItem(QGraphicsItem *field, const QJsonObject &item)
{
    field->setData(layoutItemDataKey, QJsonDocument(item).toJson(QJsonDocument::Compact));
}

QFont fieldFont(const QJsonObject &item)
{
    QFont font(item.value(BlankLayoutKey::font).toString(), item.value(BlankLayoutKey::fontSize).toInt());
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    return font;
}

QComboBox *horizontalAlignCombo(int code)
{
    auto *combo = new QComboBox;
    // The order of the entries is the alignment code itself, so reordering them would change what
    // stored codes mean.
    combo->addItems({ QStringLiteral("Слева"), QStringLiteral("Справа"), QStringLiteral("По центру") });
    combo->setCurrentIndex(code);
    combo->setStyleSheet(QStringLiteral("border: none"));
    return combo;
}

QPixmap fieldQrPicture(const QString &value, int side)
{
    QPixmap symbol;
    makeQrPixmap(value, symbol);
    if (symbol.isNull() || side <= 0)
        return QPixmap();
    // Scaling without smoothing keeps the edges of the modules hard.
    return symbol.scaled(side, side, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

int fieldQrSide(const QSizeF &fieldSize)
{
    // A typed size is taken as it is; the picture is never larger than the largest field's.
    const qreal side = qMin(qMin(fieldSize.width(), fieldSize.height()), maximumItemExtent);
    // A field of 100 by 40.7 gives 40 - 2 = 38; an extent below 3 gives zero or less, for which
    // fieldQrPicture returns a null pixmap.
    return int(side) - 2;
}
