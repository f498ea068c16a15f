#pragma once
// A document's content (the CONTENT column): one entry per field tag, built from its type.
//
// The object's keys stay in ascending UTF-16 order (QJsonObject keeps them so), which is
// also the order of the field table's rows and of the members in the stored text.

#include <QJsonObject>
#include <QString>

class QComboBox;

// Builds a fresh content object from the field definitions of the type that typeCombo
// shows (its current item's data is the forms ID) and puts it in place of content.
// Returns false, content untouched, when the type's definitions cannot be read; the
// reason is in the debug log. The caller then rebuilds its field table.
bool buildDocumentContent(const QComboBox *typeCombo, QJsonObject &content);

// The text the dialogs' callers store: the JSON writer's indented form.
QString documentContentText(const QJsonObject &content);
