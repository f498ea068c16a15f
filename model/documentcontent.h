#pragma once
// A document's content (the CONTENT column): one entry per field tag, built from its type.
//
// The object's keys stay in ascending UTF-16 order (QJsonObject keeps them so), which is
// also the order of the field table's rows and of the members in the stored text.

#include <QJsonObject>
#include <QString>

class QVariant;

// Builds a fresh content object from the field definitions of the type with the forms ID
// typeId and puts it in place of content. Returns false, content untouched, when the type's
// definitions cannot be read (an invalid typeId included); the reason is in the debug log.
bool buildContentForType(const QVariant &typeId, QJsonObject &content);

// The text the dialogs' callers store: the JSON writer's indented form.
QString documentContentText(const QJsonObject &content);
