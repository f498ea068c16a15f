// Placeholder substitution over one document's row, content and the organisation data.

#include "model/dbutil.h"
#include "model/orgdata.h"
#include "model/placeholders.h"
#include "modelsupport.h"

#include <QDate>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlQuery>
#include <QTest>

using namespace testsupport;

// Both substitution tests run the table from substitutionRows(): one through replaceDocTags() by
// document id, the other through a TagText filled from query rows. init() builds the database and
// sets the organisation values anew for each data row, except orgDirector, which the tests take
// from their director column.
class PlaceholdersTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup() { removeDocsDb(); }

    void substitution_data();
    void substitution();
    // No row for an unknown id here: this test walks the rows of the docs table and would not meet
    // such a document.
    void splitOnceFilledPerRow_data() { substitutionRows(false); }
    void splitOnceFilledPerRow();
    void failedReadReportsError();

private:
    void substitutionRows(bool withMissing);

    // Ids of the two documents init() inserts; the doc column of the test data picks between them.
    int issued = 0;
    int plain = 0;
};

void PlaceholdersTest::init()
{
    QVERIFY(createDocsDb());
    // Keyed by tag with its hash. Several entries are irregular: counters (type 2) with a text, a
    // fraction or no value, a String entry (type 0) holding a number, an entry with no type, and a
    // #LNAME that competes with the column of that name.
    const QJsonObject content {
        { "#CNT_EMPTY", QJsonObject { { "type", 2 }, { "value", "" } } },
        { "#CNT_TEXT", QJsonObject { { "type", 2 }, { "value", "5" } } },
        { "#CNT_NUM", QJsonObject { { "type", 2 }, { "value", 5 } } },
        { "#CNT_FRAC", QJsonObject { { "type", 2 }, { "value", 2.5 } } },
        { "#CNT_NONE", QJsonObject { { "type", 2 } } },
        { "#MEMO", QJsonObject { { "type", 5 }, { "value", "строка 1\nстрока 2" } } },
        { "#TBL",
            QJsonObject { { "type", 4 }, { "value", QJsonArray { QJsonValue(QJsonArray { "a", "b" }) } } } },
        { "#LIST", QJsonObject { { "type", 1 }, { "list", 3 }, { "value", "Да" } } },
        { "#UNTYPED", QJsonObject { { "value", "без типа" } } },
        { "#NUMBER_AS_STRING", QJsonObject { { "type", 0 }, { "value", 7 } } },
        { "#HASH", QJsonObject { { "type", 0 }, { "value", "x#LNAME^y\\nz" } } },
        { "#LNAME", QJsonObject { { "type", 0 }, { "value", "из содержимого" } } },
        { "#ENDS_BACKSLASH", QJsonObject { { "type", 0 }, { "value", "x\\" } } },
        { "#N", QJsonObject { { "type", 0 }, { "value", "n" } } },
    };
    issued = insertDoc({ { "LNAME", "Иванов" }, { "FNAME", "Иван" }, { "MNAME", "Иванович" },
        { "BLANK_SER", "АБ" }, { "BLANK_NO", "0012" }, { "BIRTH_DATE", "2005-12-01" }, { "ISSUE_DATE", "" },
        { "EDIT_DATE", "2021-05-05" }, { "DOC_TYPE", 7 }, { "DUPLICATE", 1 },
        { "CONTENT", QString::fromUtf8(QJsonDocument(content).toJson()) } });
    plain = insertDoc(
        { { "DUPLICATE", 0 }, { "BIRTH_DATE", QVariant(QVariant::String) }, { "CONTENT", "not json" } });
    orgNameFormat1 = QStringLiteral("МБОУ «Школа №1»");
    orgNameFormat2 = QStringLiteral("МБОУ «Школе №1»");
    orgRegion = QStringLiteral("Тверская область");
    orgLocality = QStringLiteral("г. Тверь");
}

void PlaceholdersTest::substitution_data()
{
    substitutionRows(true);
}

void PlaceholdersTest::substitutionRows(bool withMissing)
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("doc"); // "issued", "plain" or "missing"
    QTest::addColumn<QString>("director");
    QTest::addColumn<QString>("expected");

    const QString ivanov = QStringLiteral("Иванов Иван Иванович");
    auto row = [&](const char *name, const char *text, const char *expected, const char *doc = "issued",
                   const QString &director = QString()) {
        QTest::newRow(name) << QString::fromUtf8(text) << QString::fromLatin1(doc) << director
                            << QString::fromUtf8(expected);
    };
    row("two columns", "#LNAME #FNAME", "Иванов Иван");
    // A hash counts as a tag character, so this is one unknown tag and stays as written; a caret
    // between the two separates them and then vanishes.
    row("adjacent tags are one", "#LNAME#FNAME", "#LNAME#FNAME");
    row("lone hash names nothing", "# #.", "# #.");
    row("small letters end the tag", "#lname", "#lname");
    row("unknown tag", "до #NOPE после", "до #NOPE после");
    row("trailing character kept", "#LNAME.", "Иванов.");
    row("caret separates", "#LNAME^#FNAME", "ИвановИван");
    row("caret before text", "#LNAME^ABC", "ИвановABC");
    row("no hash: caret and backslash-n", "a^b\\nc", "ab\nc");
    row("empty text", "", "");
    row("duplicate set", "[#DUPLICATE]", "[ДУБЛИКАТ]");
    row("duplicate clear", "[#DUPLICATE]", "[]", "plain");
    row("birth date in words", "#BIRTH_DATE", "1 декабря 2005");
    row("edit date in words", "#EDIT_DATE г.", "5 мая 2021 г.");
    // With no date the day and the year come out as 0 and the month name as nothing, which leaves
    // two blanks between the zeros.
    row("empty date", "[#ISSUE_DATE]", "[0  0]");
    row("null date", "[#BIRTH_DATE]", "[0  0]", "plain");
    row("doc type digits", "#DOC_TYPE", "7");
    row("template flag", "#TEMPLATE", "0");
    row("blank series and number", "#BLANK_SER №#BLANK_NO", "АБ №0012");
    row("column wins over content", "#LNAME", "Иванов");
    row("organisation", "#ORG_NAME_1, #ORG_NAME_2; #ORG_REGION, #ORG_LOCALITY",
        "МБОУ «Школа №1», МБОУ «Школе №1»; Тверская область, г. Тверь");
    row("director", "#ORG_DIRECTOR", "Иванов Иван Иванович", "issued", ivanov);
    // Surname and a blank, then the first letter of each further part with a dot and a blank,
    // hence the blank at the end. With two blanks in the name, the empty part between them still
    // adds its dot.
    row("director short", "[#ORG_DIRECTOR_SHORT]", "[Иванов И. И. ]", "issued", ivanov);
    row("director short, surname only", "[#ORG_DIRECTOR_SHORT]", "[Иванов ]", "issued",
        QStringLiteral("Иванов"));
    row("director short, two blanks", "[#ORG_DIRECTOR_SHORT]", "[Иванов . И. ]", "issued",
        QStringLiteral("Иванов  Иван"));
    row("director short, empty", "[#ORG_DIRECTOR_SHORT]", "[ ]");
    // A counter takes its value from a whole JSON number; the text 5, the fraction 2.5 and a
    // missing value give 0.
    row("counter empty text", "#CNT_EMPTY", "0");
    row("counter digits as text", "#CNT_TEXT", "0");
    row("counter number", "#CNT_NUM", "5");
    row("counter fraction", "#CNT_FRAC", "0");
    row("counter without value", "#CNT_NONE", "0");
    row("text keeps line breaks", "#MEMO", "строка 1\nстрока 2");
    row("table tag stays", "#TBL", "#TBL");
    row("list value", "#LIST", "Да");
    row("entry without type is a string", "#UNTYPED", "без типа");
    row("non-text value is empty", "[#NUMBER_AS_STRING]", "[]");
    // The tag inside the value stays, but its caret is dropped and its backslash-n becomes a line
    // break: those two steps work on the text after the tags have been filled in.
    row("values are not scanned again", "#HASH", "x#LNAMEy\nz");
    row("unparsable content", "[#MEMO]", "[#MEMO]", "plain");
    // The backslash may end one value and the n begin the next, with a removed caret between them,
    // and they still join into a line break. So the conversion has to see the finished text, not
    // its pieces.
    row("backslash-n across a value's edges", "#ENDS_BACKSLASH^#N|#ENDS_BACKSLASH^n|\\#N", "x\n|x\n|\n");
    // Carets are removed before backslash-n is converted; the other way round, a backslash and an
    // n would be left in the result.
    row("caret between backslash and n", "a\\^nb", "a\nb");
    row("tag ends where no tag character follows", "#LNAME-#FNAME_ #MNAME", "Иванов-#FNAME_ Иванович");
    row("same tag twice", "#DUPLICATE #DUPLICATE #LNAME #LNAME", "ДУБЛИКАТ ДУБЛИКАТ Иванов Иванов");
    row("content column is no tag", "[#CONTENT]", "[#CONTENT]");
    // With no such document the text comes back with its caret and backslash-n still in it.
    if (withMissing)
        row("unknown id: unchanged", "a^#LNAME\\n", "a^#LNAME\\n", "missing");
}

void PlaceholdersTest::substitution()
{
    QFETCH(QString, text);
    QFETCH(QString, doc);
    QFETCH(QString, director);
    QFETCH(QString, expected);
    orgDirector = director;
    // plain was inserted last, so plain + 100 names no row.
    const int id = doc == QLatin1String("issued") ? issued
        : doc == QLatin1String("plain")           ? plain
                                                  : plain + 100;
    QString error = QStringLiteral("untouched");
    QCOMPARE(replaceDocTags(text, id, &error), expected);
    // An unknown id clears the error text, while a document that was found leaves it untouched.
    QCOMPARE(error, doc == QLatin1String("missing") ? QString() : QStringLiteral("untouched"));
}

// As the export fills a text: split once for the query's columns, then filled from each row.
void PlaceholdersTest::splitOnceFilledPerRow()
{
    QFETCH(QString, text);
    QFETCH(QString, doc);
    QFETCH(QString, director);
    QFETCH(QString, expected);
    orgDirector = director;
    QSqlQuery docs;
    docs.setForwardOnly(true);
    // The register's order is not the one the columns were declared in.
    QVERIFY(docs.exec(QStringLiteral("SELECT CONTENT, DUPLICATE, *, ID AS LAST FROM docs ORDER BY ID DESC")));
    // The record's columns are known once the query has run, so the text can be split before the
    // first next().
    const TagText split(text, documentTags(docs.record()));
    const int wanted = doc == QLatin1String("issued") ? issued : plain;
    int filled = 0;
    while (docs.next()) {
        const int id = docs.value(QStringLiteral("ID")).toInt();
        const QString value = split.fill(docs, columnJsonObject(docs.value(0)));
        // Both ways of filling must agree on every document; the expected text belongs to the
        // wanted one alone.
        QCOMPARE(value, replaceDocTags(text, id));
        if (id == wanted) {
            QCOMPARE(value, expected);
            ++filled;
        }
    }
    // Without this count, a loop that did not reach the wanted row would pass.
    QCOMPARE(filled, 1);
}

void PlaceholdersTest::failedReadReportsError()
{
    // With the table renamed the read fails, and the text must come back whole, caret included.
    QVERIFY(runSql(QStringLiteral("ALTER TABLE docs RENAME TO docs_gone;")));
    QString error;
    QCOMPARE(replaceDocTags(QStringLiteral("#LNAME^"), issued, &error), QStringLiteral("#LNAME^"));
    QVERIFY2(error.contains(QStringLiteral("no such table")), qPrintable(error));
}

QTEST_GUILESS_MAIN(PlaceholdersTest)
#include "tst_placeholders.moc"
