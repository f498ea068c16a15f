// Filling the register from 100,000 documents, against a bare query loop over
// the same statement in the same run. Run with QT_QPA_PLATFORM=offscreen.

#include "benchsupport.h"
#include "benchtiming.h"
#include "model/docsquery.h"
#include "register/mainwindow.h"
#include "testsupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTableWidget>
#include <QToolButton>
#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

// Fills a new database with 20 document types and 100,000 documents, then sets the window's
// loading of the register against bareLoop, which only runs the statement and reads its columns.
// The first comparison calls loadDocs with a default query; the second sets a name filter, clicks
// the apply button and hands the window's own filter query to bareLoop. Each figure is the best of
// five runs, and the ratio shows what the window adds to the query.
const int documentCount = 100000;
const int typeCount = 20;

void fill()
{
    const QStringList surnames = { "Иванов", "Петров", "Сидоров", "Смирнов", "Кузнецов", "Попов", "Васильев",
        "Соколов", "Михайлов", "Новиков", "Фёдоров", "Морозов", "Волков", "Алексеев", "Лебедев", "Семёнов",
        "Егоров", "Павлов", "Козлов", "Степанов" };
    const QStringList names = { "Александр", "Мария", "Дмитрий", "Анна", "Максим", "Елена", "Иван", "Ольга" };
    const QStringList patronymics = { "Сергеевич", "Андреевна", "Игоревич", "Петровна", "Олегович" };
    // A fixed seed gives the same documents on every run, so results can be compared.
    QRandomGenerator random(42);
    QSqlDatabase db = QSqlDatabase::database();
    // One transaction around all the inserts; otherwise SQLite would commit each of the 100,000
    // rows on its own.
    db.transaction();
    QSqlQuery forms;
    forms.prepare("INSERT INTO forms (FORM_NAME, FORM_FULLNAME, FIELDS) VALUES (?, ?, ?)");
    // Values are bound by position, and after exec the next addBindValue starts again at the first
    // placeholder, so the statement is prepared only once.
    for (int t = 1; t <= typeCount; ++t) {
        forms.addBindValue(QStringLiteral("Тип %1").arg(t));
        forms.addBindValue(QStringLiteral("Документ типа %1").arg(t));
        forms.addBindValue(QStringLiteral("{\"fields\":[]}"));
        forms.exec();
    }
    QSqlQuery insert;
    // Eleven placeholders for fourteen columns, the other three being constants. The bindings
    // below must keep this order, in which FNAME comes before LNAME.
    insert.prepare(
        "INSERT INTO docs (BLANK_SER, BLANK_NO, FNAME, LNAME, MNAME, BIRTH_DATE, DOC_TYPE, DOC_GROUP, "
        "ISSUE_DATE, EDIT_DATE, DUPLICATE, TEMPLATE, TEMPLATE_NAME, CONTENT) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, 0, '', ?)");
    for (int i = 0; i < documentCount; ++i) {
        QJsonObject content;
        for (int f = 0; f < 8; ++f) {
            content.insert(QStringLiteral("#FIELD_%1").arg(f),
                QJsonObject { { "name", QStringLiteral("Поле номер %1 документа").arg(f) }, { "type", 0 },
                    { "value", QStringLiteral("Значение поля %1 для документа %2").arg(f).arg(i) } });
        }
        // Offsets run from 0 to 4999 days, so dates fall between 2010-01-01 and 2023-09-09.
        const QString date = QDate(2010, 1, 1).addDays(random.bounded(5000)).toString("yyyy-MM-dd");
        insert.addBindValue(QStringLiteral("АБ"));
        insert.addBindValue(QString::number(100000 + i));
        insert.addBindValue(names[random.bounded(names.size())]);
        insert.addBindValue(surnames[random.bounded(surnames.size())]);
        insert.addBindValue(patronymics[random.bounded(patronymics.size())]);
        insert.addBindValue(QStringLiteral("2005-05-05"));
        // bounded(20) yields 0 to 19, so the types run from 1 to 20, like the numbers in the form
        // names.
        insert.addBindValue(1 + random.bounded(typeCount));
        // A number from 1 to 11 followed by one of the four letters from U+0410 on, such as 7Б.
        insert.addBindValue(
            QStringLiteral("%1%2").arg(1 + random.bounded(11)).arg(QChar(0x0410 + random.bounded(4))));
        insert.addBindValue(date);
        insert.addBindValue(date);
        insert.addBindValue(QString::fromUtf8(QJsonDocument(content).toJson()));
        insert.exec();
    }
    db.commit();
}

// What any reader of the statement has to do: run it and touch the columns the register shows.
int bareLoop(const DocsQuery &docsQuery)
{
    QSqlQuery query;
    query.exec("PRAGMA case_sensitive_like = false;");
    // Set before the statement runs, so that the query need not keep rows already passed.
    query.setForwardOnly(true);
    docsQuery.exec(query);
    int rows = 0;
    qsizetype sink = 0;
    while (query.next()) {
        // Reading each value forces its conversion, and adding up the sizes gives the reads a
        // visible result.
        sink += query.value(0).toInt() + query.value(3).toString().size() + query.value(4).toString().size()
            + query.value(5).toString().size() + query.value("DOC_GROUP").toString().size()
            + query.value("ISSUE_DATE").toString().size() + query.value("DOC_TYPE").toInt();
        ++rows;
    }
    // The sign depends on the sum, so the reads cannot be optimised away; the size of the result
    // is still the row count.
    return sink > 0 ? rows : -rows;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (!benchsupport::createProgramFolder())
        return 1;
    QElapsedTimer fillTimer;
    fillTimer.start();
    fill();
    std::printf("filled %d documents in %.0f ms\n", documentCount, fillTimer.elapsed() * 1.0);

    MainWindow window;
    auto *docs = window.findChild<QTableWidget *>("docsWidget");
    const int runs = 5;

    // The best of several runs leaves out the first, slower pass over a cold cache.
    const double bareAll = benchtiming::bestOfMs(runs, [] { bareLoop(DocsQuery()); });
    const double loadAll = benchtiming::bestOfMs(runs, [&] { window.loadDocs(DocsQuery()); });
    std::printf("default query: %d rows; bare loop %.1f ms, loadDocs %.1f ms, ratio %.2f\n", docs->rowCount(),
        bareAll, loadAll, loadAll / bareAll);

    window.findChild<QLineEdit *>("filterNameEdit")->setText(QStringLiteral("ов"));
    auto *apply = window.findChild<QToolButton *>("filterApplyBtn");
    // click() emits its signal before returning, so slots connected directly run within the timed
    // call. Setting the filter text above is not timed.
    const double filtered = benchtiming::bestOfMs(runs, [&] { apply->click(); });
    // Taken after the filter text is set, so bareLoop runs under the same conditions as the
    // window; building the query stays outside its timing.
    const DocsQuery filter = window.filterQuery();
    const double bareFiltered = benchtiming::bestOfMs(runs, [&] { bareLoop(filter); });
    std::printf("surname filter: %d rows; bare loop %.1f ms, applyFilters %.1f ms, ratio %.2f\n",
        docs->rowCount(), bareFiltered, filtered, filtered / bareFiltered);

    testsupport::removeProgramFolder();
    return 0;
}
