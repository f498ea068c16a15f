#pragma once
// The field table that both document dialogs show: one row per content entry, the field's
// name on the left and an editor chosen by the field's type on the right.
//
// How a dialog that owns a QTableWidget `contentTable` and a content object uses it:
//   constructor:        setupFieldTable(ui->contentTable);
//   its buildFieldTable(): ::buildFieldTable(ui->contentTable, content, this,
//                                            SLOT(onTalbeEdit()), SLOT(onTextEdit()));
//                       (NewDocDlg passes SLOT(onTableEdit()))
//   a type chosen:      if (buildDocumentContent(ui->docTypeCmb, content)) buildFieldTable();
//   onDone():           collectContent(content, ui->contentTable);
//   table button slot:  editTableField(sender(), this);
//   text button slot:   editTextField(sender(), this);
// Nothing here writes to the database.

#include <QJsonObject>

class QComboBox;
class QObject;
class QTableWidget;
class QWidget;

// Builds the content of the type that typeCombo shows (its current item's data is the forms
// ID); see buildContentForType. The caller then rebuilds its field table.
bool buildDocumentContent(const QComboBox *typeCombo, QJsonObject &content);

// The table's fixed look: two columns, no headers, whole-row single selection, column 0
// 224 pixels wide and the last one stretching.
void setupFieldTable(QTableWidget *table);

// Rebuilds the table from content, in key order. The clicked() of each table button goes
// to tableEditSlot of receiver and that of each text button to textEditSlot (SLOT() texts).
void buildFieldTable(QTableWidget *table, const QJsonObject &content, QObject *receiver,
    const char *tableEditSlot, const char *textEditSlot);

// The cell of a Table or a Text field, alike in the field table and the register's panel: a
// button in column 1 of row that carries the field's columns and rows, or its text, shows
// caption and sends clicked() to tableSlot or textSlot of receiver (SLOT() texts). False, and
// nothing put, for a field of any other type.
bool putFieldButton(QTableWidget *table, int row, const QJsonObject &entry, const QString &caption,
    QObject *receiver, const char *tableSlot, const char *textSlot);

// Writes the table's editors back into the entries of content ("value", and "list" or
// "format" by type); every other key of an entry stays as it was.
void collectContent(QJsonObject &content, const QTableWidget *table);

// The table button's step: opens the table editor on the button's columns and rows and
// takes the rows back when it is accepted. False when sender is no TavrilTableButton.
// The register's panel shows the same editor read-only.
bool editTableField(QObject *sender, QWidget *parent, bool readOnly = false);

// The text button's step: opens the text editor on the button's text and takes it back
// when it is accepted. False when sender is no TavrilTextButton.
bool editTextField(QObject *sender, QWidget *parent, bool readOnly = false);
