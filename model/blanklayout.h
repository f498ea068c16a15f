#pragma once
// BlankLayout: the layout of a blank as kept in blanks.CONTENT.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QRectF>
#include <QVariant>
#include <QVector>

namespace BlankLayoutKey {
inline constexpr char fields[] = "fields";
inline constexpr char type[] = "type";
inline constexpr char value[] = "value";
inline constexpr char posX[] = "pos_x";
inline constexpr char posY[] = "pos_y";
inline constexpr char sizeW[] = "size_w";
inline constexpr char sizeH[] = "size_h";
inline constexpr char font[] = "font";
inline constexpr char fontSize[] = "font_size";
inline constexpr char hAlign[] = "h_align";
inline constexpr char vAlign[] = "v_align";
inline constexpr char lineSpacing[] = "line_spacing";
inline constexpr char fCut[] = "f_cut";
inline constexpr char columnsWidth[] = "columns_width";
inline constexpr char columnsAlign[] = "columns_align";
inline constexpr char rowFrom[] = "row_from";
inline constexpr char rowTo[] = "row_to";
}

// The kinds of layout item; the number is what "type" stores. Any other number is no kind of its own.
enum class BlankItemType {
    Text = 0,
    Qr = 1,
    Table = 2,
};

// The "type" of a layout item; a missing or non-integral one reads as Text.
BlankItemType blankItemTypeOf(const QJsonObject &item);
// A text or a table: the kinds whose content is text in the designer.
bool isTextItem(BlankItemType type);

// The items of a stored layout in array order. CONTENT is read as UTF-8 text
// whether it was bound as text or bytes; NULL, empty, not JSON, not an object or
// without an array "fields" give no items. Elements that are not objects are
// no items either. Each reader applies its own defaults for missing keys.
QVector<QJsonObject> blankLayoutItems(const QVariant &content);

// The largest width or height a field can be given with the mouse.
inline constexpr qreal maximumItemExtent = 1000;

// Where an item is drawn on a page of that size in scene pixels: its stored corner kept within two
// page sizes of the sheet, its stored size within maximumItemExtent either way. Painting sized by a
// stored number such as 1e308 would allocate by it.
QRectF drawnItemRect(const QJsonObject &item, const QSizeF &page);

// The compact UTF-8 form the designer stores: {"fields":[...]}.
QByteArray blankLayoutBytes(const QJsonArray &items);
