/*
 * Turns a content object into a two-column table of editors and back. buildFieldTable() makes one
 * row per entry and keeps the entry's tag in the name cell; collectContent() uses the tags to find
 * the entries again and writes the edited values into them. The value of a table or text field
 * sits in a button, where editTableField() or editTextField() changes it through a dialog, and it
 * reaches the content only when collectContent() runs. Building and collecting both go by
 * fieldTypeOf(), so a new kind of editor needs a case on both sides.
 */
#include "register/fieldtable.h"

#include "app/helpers.h"
#include "model/dbutil.h"
#include "model/documentcontent.h"
#include "model/records.h"
#include "register/tablememodialog.h"
#include "register/tavriltablebutton.h"
#include "register/tavriltextbutton.h"
#include "register/textmemodialog.h"

#include <QComboBox>
#include <QDate>
#include <QDateEdit>
#include <QDebug>
#include <QHeaderView>
#include <QPointer>
#include <QSpinBox>
#include <QSqlQuery>
#include <QTableWidget>
#include <limits>

namespace {

const QString editCaption = QStringLiteral("Изменить");
const QString noBorder = QStringLiteral("border: none");

// Fills the row's editor for a list field; false when the list's query failed.
bool putListEditor(QTableWidget *table, int row, const QJsonObject &entry)
{
    const int listId = jsonInt(entry.value(RecordKey::list));
    QSqlQuery query;
    if (!selectById(query, QStringLiteral("lists"), QStringLiteral("LIST_ITEMS"), listId)) {
        qDebug().noquote() << "Unable to select from lists query";
        qDebug().noquote() << query.lastQuery();
        return false;
    }
    // When the query finds no row, the combo box is merely empty and the field can still be typed
    // in.
    const QStringList items = query.next() ? listItems(query.value(0)) : QStringList();
    auto *combo = new QComboBox;
    combo->addItems(items);
    // addItems() has made the first item current. That choice is dropped and the box made editable
    // before setCurrentText(), so that a stored value which is not among the items still appears
    // in the edit line; a box that is not editable would ignore such a text.
    combo->setCurrentIndex(-1);
    combo->setStyleSheet(noBorder);
    combo->setEditable(true);
    combo->setCurrentText(entry.value(RecordKey::value).toString());
    // This item lies under the combo box just to carry the list ID, which collectContent() needs
    // and writes back.
    auto *item = new QTableWidgetItem;
    item->setData(Qt::UserRole, listId);
    table->setItem(row, 1, item);
    table->setCellWidget(row, 1, combo);
    return true;
}

} // namespace

bool buildDocumentContent(const QComboBox *typeCombo, QJsonObject &content)
{
    return buildContentForType(typeCombo->currentData(), content);
}

void setupFieldTable(QTableWidget *table)
{
    table->setColumnCount(2);
    table->horizontalHeader()->setVisible(false);
    table->verticalHeader()->setVisible(false);
    table->setShowGrid(true);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setColumnWidth(0, 224);
    table->horizontalHeader()->setStretchLastSection(true);
    table->setStyleSheet(QStringLiteral("background: #F7F8F9;\nfont-family: Roboto;\nfont-style: normal;\n"
                                        "font-weight: normal;\nfont-size: 12px;"));
}

void buildFieldTable(QTableWidget *table, const QJsonObject &content, QObject *receiver,
    const char *tableEditSlot, const char *textEditSlot)
{
    // Removing the rows also disposes of their editors, so edits that collectContent() has not yet
    // taken are lost here.
    table->setRowCount(0);
    int row = 0;
    for (auto it = content.begin(); it != content.end(); ++it, ++row) {
        const QJsonObject entry = it.value().toObject();
        const QJsonValue value = entry.value(RecordKey::value);
        table->insertRow(row);
        auto *nameItem = new QTableWidgetItem(entry.value(RecordKey::name).toString());
        // The tag is the way back to the entry; the visible name is never used to find it.
        nameItem->setData(Qt::UserRole, it.key());
        nameItem->setFlags(nameItem->flags() & ~Qt::ItemIsEditable);
        table->setItem(row, 0, nameItem);

        switch (fieldTypeOf(entry)) {
        case FieldType::List:
            putListEditor(table, row, entry);
            break;
        case FieldType::Counter: {
            auto *spin = new QSpinBox;
            // The range comes before the value: a new QSpinBox allows 0 to 99, and setValue()
            // would cut a stored 250 down to 99.
            spin->setRange(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
            spin->setValue(jsonInt(value));
            spin->setStyleSheet(noBorder);
            table->setCellWidget(row, 1, spin);
            break;
        }
        case FieldType::Date: {
            const QString format = entry.value(RecordKey::format).toString();
            auto *edit = new QDateEdit;
            edit->setStyleSheet(noBorder);
            edit->setButtonSymbols(QAbstractSpinBox::NoButtons);
            edit->setCalendarPopup(true);
            edit->setDisplayFormat(format);
            // The text is read in the entry's own format. Under "dd.MM.yyyy", "05.03.2021" is 5
            // March 2021, while "2021-03-05" gives an invalid date and is not set.
            const QDate date = QDate::fromString(value.toString(), format);
            if (date.isValid())
                edit->setDate(date);
            // calendarWidget() is null unless the calendar popup is switched on and the display
            // format has a date part, so both are set earlier.
            styleCalendar(edit->calendarWidget());
            table->setCellWidget(row, 1, edit);
            break;
        }
        case FieldType::Table:
        case FieldType::Text:
            putFieldButton(table, row, entry, editCaption, receiver, tableEditSlot, textEditSlot);
            break;
        default:
            table->setItem(row, 1, new QTableWidgetItem(value.toString()));
            break;
        }
    }
}

bool putFieldButton(QTableWidget *table, int row, const QJsonObject &entry, const QString &caption,
    QObject *receiver, const char *tableSlot, const char *textSlot)
{
    const QJsonValue value = entry.value(RecordKey::value);
    QPushButton *button = nullptr;
    const char *slot = nullptr;
    switch (fieldTypeOf(entry)) {
    case FieldType::Table: {
        auto *tableButton = new TavrilTableButton(table);
        // From here on the button holds the value itself; editing it changes neither entry nor the
        // content object.
        tableButton->columns = entry.value(RecordKey::columns).toArray();
        tableButton->rows = value.toArray();
        button = tableButton;
        slot = tableSlot;
        break;
    }
    case FieldType::Text: {
        auto *textButton = new TavrilTextButton(table);
        textButton->text = value.toString();
        button = textButton;
        slot = textSlot;
        break;
    }
    default:
        return false;
    }
    // The call goes through a QPushButton pointer and sets the visible caption, not the text
    // member in which a TavrilTextButton carries the field's value.
    button->setText(caption);
    // The slots arrive as SLOT() texts and are looked up at run time: after a slot is renamed the
    // code still compiles, and only a warning in the log tells that the button does nothing.
    QObject::connect(button, SIGNAL(clicked()), receiver, slot);
    table->setCellWidget(row, 1, button);
    return true;
}

void collectContent(QJsonObject &content, const QTableWidget *table)
{
    for (int row = 0; row < table->rowCount(); ++row) {
        const QTableWidgetItem *nameItem = table->item(row, 0);
        if (!nameItem)
            continue;
        const QString tag = nameItem->data(Qt::UserRole).toString();
        // This is a copy, so nothing reaches content before the insert at the end of the loop.
        // Each continue below skips that insert and thereby keeps the stored entry as it was.
        QJsonObject entry = content.value(tag).toObject();
        // Null for a row without an editor. qobject_cast passes null through and also gives null
        // for an editor of another class, so one check covers both cases.
        QWidget *editor = table->cellWidget(row, 1);
        const QTableWidgetItem *valueItem = table->item(row, 1);
        switch (fieldTypeOf(entry)) {
        case FieldType::List: {
            auto *combo = qobject_cast<QComboBox *>(editor);
            // A row whose list could not be read got no editor; its entry stays as stored.
            if (!combo || !valueItem)
                continue;
            entry.insert(RecordKey::list, valueItem->data(Qt::UserRole).toInt());
            entry.insert(RecordKey::value, combo->currentText());
            break;
        }
        case FieldType::Counter:
            if (auto *spin = qobject_cast<QSpinBox *>(editor))
                entry.insert(RecordKey::value, spin->value());
            else
                continue;
            break;
        case FieldType::Date:
            if (auto *edit = qobject_cast<QDateEdit *>(editor)) {
                const QString format = edit->displayFormat();
                entry.insert(RecordKey::format, format);
                entry.insert(RecordKey::value, edit->date().toString(format));
            } else {
                continue;
            }
            break;
        case FieldType::Table:
            if (auto *button = qobject_cast<TavrilTableButton *>(editor))
                entry.insert(RecordKey::value, button->rows);
            else
                continue;
            break;
        case FieldType::Text:
            if (auto *button = qobject_cast<TavrilTextButton *>(editor))
                entry.insert(RecordKey::value, button->text);
            else
                continue;
            break;
        default:
            if (!valueItem)
                continue;
            entry.insert(RecordKey::value, valueItem->text());
            break;
        }
        content.insert(tag, entry);
    }
}

bool editTableField(QObject *sender, QWidget *parent, bool readOnly)
{
    // The table holding the button may be rebuilt while the dialog runs; the button is then gone.
    QPointer<TavrilTableButton> button = qobject_cast<TavrilTableButton *>(sender);
    if (!button)
        return false;
    TableMemoDialog dialog(parent);
    dialog.setTable(button->columns, button->rows);
    if (readOnly)
        dialog.setReadOnly(true);
    if (dialog.exec() == QDialog::Accepted && button)
        button->rows = dialog.rows();
    // True tells that sender was a table button, even when the dialog was cancelled and the rows
    // stayed as they were.
    return true;
}

bool editTextField(QObject *sender, QWidget *parent, bool readOnly)
{
    QPointer<TavrilTextButton> button = qobject_cast<TavrilTextButton *>(sender);
    if (!button)
        return false;
    TextMemoDialog dialog(parent);
    dialog.setMemoText(button->property("text").toString());
    if (readOnly)
        dialog.setReadOnly(true);
    if (dialog.exec() == QDialog::Accepted && button)
        button->setProperty("text", dialog.memoText());
    return true;
}
