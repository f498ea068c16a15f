/*
 * Loads the base style sheet, combines it with each window's own rules, and offers the shared
 * dialogs, calendar look and row lookup. loadBaseStyle() fills the global baseStyleSheet that
 * windowStyleSheet() reads, so it has to run before windows build their sheets. It also puts a
 * filter on the application, which corrects the placeholders of line edits as they are polished or
 * change palette.
 */
#include "app/helpers.h"

#include "app/globals.h"

#include <QCalendarWidget>
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTextCharFormat>
#include <QToolButton>

namespace {

// A style sheet that sets a colour repaints the placeholder in it on every polish; this puts it back.
class HalfOpaquePlaceholders : public QObject
{
public:
    using QObject::QObject;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Polish && event->type() != QEvent::PaletteChange)
            return false;
        auto *edit = qobject_cast<QLineEdit *>(watched);
        if (!edit)
            return false;
        QPalette palette = edit->palette();
        bool changed = false;
        for (const QPalette::ColorGroup group :
            { QPalette::Active, QPalette::Inactive, QPalette::Disabled }) {
            QColor colour = palette.color(group, QPalette::Text);
            // Halves the opacity, rounding up: an opaque 255 becomes 128.
            colour.setAlpha((colour.alpha() + 1) / 2);
            // Setting the palette only on a real difference ends the recursion, since setPalette()
            // raises another PaletteChange.
            if (palette.color(group, QPalette::PlaceholderText) != colour) {
                palette.setColor(group, QPalette::PlaceholderText, colour);
                changed = true;
            }
        }
        // The palette change this causes comes back here and finds nothing left to do.
        if (changed)
            edit->setPalette(palette);
        // False lets the widget handle the event itself as well.
        return false;
    }
};

} // namespace

bool loadBaseStyle()
{
    static QPointer<HalfOpaquePlaceholders> placeholders; // one for the application's life
    // Repeated calls install no second filter. Without an application object the filter is
    // skipped, but the sheet is still read.
    if (!placeholders && QCoreApplication::instance()) {
        placeholders = new HalfOpaquePlaceholders(QCoreApplication::instance());
        QCoreApplication::instance()->installEventFilter(placeholders);
    }

    QFile file(QStringLiteral(":/res/baseStyle.css"));
    // On failure baseStyleSheet keeps its earlier value, while the filter above stays installed.
    if (!file.open(QIODevice::ReadOnly))
        return false;
    baseStyleSheet = QString::fromUtf8(file.readAll());
    file.close();
    return true;
}

void styleCalendar(QCalendarWidget *calendar)
{
    QTextCharFormat header;
    header.setForeground(Qt::white);
    header.setBackground(Qt::lightGray);
    calendar->setHeaderTextFormat(header);
    calendar->setFixedSize(400, 300);
    calendar->setStyleSheet(
        QStringLiteral("border: none; background: #B8C7FF;                             "
                       "font-family: Roboto;                             "
                       "font-style: normal;font-weight: normal;                             "
                       "font-size: 12px;"));
    // These are the object names Qt gives the calendar's own month buttons; if one is not found,
    // its icon size is left alone.
    for (const char *name : { "qt_calendar_prevmonth", "qt_calendar_nextmonth" }) {
        if (auto *button = calendar->findChild<QToolButton *>(QLatin1String(name)))
            button->setIconSize(QSize(32, 32));
    }
}

bool askYesNo(const QString &question, QWidget *parent)
{
    QMessageBox box(parent);
    box.setWindowTitle(QStringLiteral("Tavril"));
    box.setText(question);
    box.setIcon(QMessageBox::NoIcon);
    QPushButton *yes = box.addButton(QStringLiteral("Да"), QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("Нет"), QMessageBox::RejectRole);
    box.exec();
    // Only a click on "Да" counts as yes; dismissing the box any other way is a no.
    return box.clickedButton() == yes;
}

void showError(const QString &text, QWidget *parent)
{
    QMessageBox::critical(parent, QStringLiteral("Ошибка"), text, QMessageBox::Ok);
}

QString windowStyleSheet(const QString &ownStyleSheet)
{
    return baseStyleSheet + QStringLiteral("\r\n") + ownStyleSheet;
}

bool currentRowData(const QTableWidget *table, QVariant *data, int *row)
{
    const int current = table->currentRow();
    // currentRow() is -1 when nothing is current. On a false return neither data nor row is
    // written.
    const QTableWidgetItem *first = current < 0 ? nullptr : table->item(current, 0);
    if (!first)
        return false;
    *data = first->data(Qt::UserRole);
    if (row)
        *row = current;
    return true;
}
