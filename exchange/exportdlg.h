#pragma once
// Export templates with their items, and the spreadsheet export and import they drive.

#include "model/docsquery.h"

#include <QDialog>
#include <QJsonObject>
#include <QString>
#include <QVariant>

// The FIELDS of an export template: {"items": [{"col": "B", "tag": "#LNAME"}...]}.
namespace ExportKey {
inline constexpr char items[] = "items";
inline constexpr char col[] = "col";
inline constexpr char tag[] = "tag";
}

// The tags of the docs columns that hold a date as stored text; the export and the import
// write and read them in the template's date format.
inline bool isStoredDateTag(const QString &tag)
{
    return tag == QLatin1String("#BIRTH_DATE") || tag == QLatin1String("#ISSUE_DATE")
        || tag == QLatin1String("#EDIT_DATE");
}

namespace Ui {
class ExportDlg;
}

class ExportDlg : public QDialog
{
    Q_OBJECT

public:
    explicit ExportDlg(QWidget *parent = nullptr);
    ~ExportDlg() override;

    // The register's last applied filter; an empty text exports every issued document.
    void setDocsQuery(const DocsQuery &query);

private slots:
    void addTemplate();
    void deleteTemplate();
    void editTemplate();
    void addField();
    void deleteField();
    void editField();
    void selChange();
    void tmpFileClicked();
    void exportClicked();
    void importClicked();

private:
    void loadTemplates();
    void loadForms();
    void loadFieldsTable(const QJsonObject &fields);
    // The ID of the template in the current row of the template table; false when there is none.
    bool currentTemplateRow(QVariant *id) const;

    Ui::ExportDlg *ui;
    bool fillingFields = false;
    bool fillingTemplates = false;
    QVariant currentTemplateId;
    DocsQuery docsQuery;
};
