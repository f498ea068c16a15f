#pragma once
// The widget-free part of the test fixtures: a fresh docs.db on the default connection, row
// helpers and a debug-log capture. Usable without a GUI application (QTEST_GUILESS_MAIN).

#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

namespace testsupport {

// Makes a new docs.db from the schema in the program folder and opens it as the default
// connection, as the program's DataBase would, but without anything of app/.
bool createDocsDb();
// An empty docs.db file in the program folder, made on a side connection.
bool makeEmptyDocsFile();
// Closes the default connection and removes docs.db and the files the program writes beside it.
void removeDocsDb();
// Runs every statement of a schema-like text on the default connection.
bool runSql(const QString &statements);

QString schemaText();

int insertForm(const QString &name, const QString &fullName, const QVariant &fields);
int insertList(const QString &name, const QStringList &items);
// Columns not given get the values of a plain issued document.
int insertDoc(const QVariantMap &columns);
int insertBlank(const QVariantMap &columns);
int countRows(const QString &table, const QString &where = QString());

// Collects everything written to the debug log while it lives.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    QStringList lines() const;
    bool contains(const QString &line) const { return lines().contains(line); }
};

// Runs one of the tests' Python scripts (the openpyxl oracle) with python3; its standard output
// goes into output. False, with the script's error output logged, when it fails.
bool runPython(const QString &script, const QStringList &args, QByteArray *output = nullptr);

// Has LibreOffice convert files to a format ("xlsx", "csv") into outFolder, with a profile of its
// own in profileFolder so that it neither needs nor touches the user's; with recalculate it
// computes every formula of an xlsx it loads instead of trusting the stored values. False when
// soffice is missing or does not finish.
bool convertFiles(const QStringList &files, const QString &format, const QString &outFolder,
    const QString &profileFolder, bool recalculate = false);
inline bool convertToXlsx(const QStringList &files, const QString &outFolder, const QString &profileFolder)
{
    return convertFiles(files, QStringLiteral("xlsx"), outFolder, profileFolder);
}

inline QJsonObject json(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// One JSON column of one row: its storage class and its text.
struct Stored
{
    QString type;
    QByteArray bytes;
    QJsonObject object() const { return QJsonDocument::fromJson(bytes).object(); }
};

inline Stored stored(const QString &table, const QString &column, int id)
{
    QSqlQuery query;
    query.exec(QStringLiteral("SELECT typeof(%1), %1 FROM %2 WHERE ID = %3").arg(column, table).arg(id));
    if (!query.next())
        return {};
    const QVariant value = query.value(1);
    return { query.value(0).toString(),
        value.type() == QVariant::ByteArray ? value.toByteArray() : value.toString().toUtf8() };
}

// Every row of a table as typed text (or of "<table>_gone" when a test renamed it away), to see that
// nothing changed.
inline QStringList dump(const QString &table)
{
    QStringList rows;
    QSqlQuery query;
    if (!query.exec(QStringLiteral("SELECT * FROM ") + table)
        && !query.exec(QStringLiteral("SELECT * FROM ") + table + QStringLiteral("_gone")))
        return { QStringLiteral("unreadable") };
    while (query.next()) {
        QStringList cells;
        for (int c = 0; c < query.record().count(); ++c)
            cells << QString::fromLatin1(query.value(c).typeName()) + QLatin1Char(':')
                    + query.value(c).toString();
        rows << cells.join(QLatin1Char('|'));
    }
    return rows;
}

} // namespace testsupport
