/*
 * Shows the register of documents, with its tool bars, its filters and a panel that follows the
 * selected row. The constructor creates the actions before connecting them and loads the form
 * names before the documents, because loadDocs() looks up each document's type in formNames.
 * Filtering and resetting both end in loadDocs(), which clears the table, runs the query, fills
 * the rows and makes the first one current; the selection signal then leads to selChange(). Both
 * hold a SortingGuard meanwhile, so that rows do not move while they are being filled.
 */
#include "register/mainwindow.h"

#include "app/globals.h"
#include "app/helpers.h"
#include "model/dbutil.h"
#include "register/registeritem.h"
#include "ui_mainwindow.h"

#include <QDate>
#include <QHeaderView>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QToolBar>

namespace {

const char toolButtonStyle[]
    = "QToolButton { background: #FFFFFF; color: #333333; font-family: Roboto; "
      "font-style: normal; font-weight: normal; font-size: 12px; line-height: 12px; }";

QToolBar *makeToolBar(QMainWindow *window, const QString &name)
{
    auto *bar = new QToolBar(window);
    bar->setObjectName(name);
    bar->setMovable(false);
    bar->setOrientation(Qt::Horizontal);
    bar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    bar->setIconSize(QSize(40, 40));
    bar->setStyleSheet(QLatin1String(toolButtonStyle));
    return bar;
}

} // namespace

// Keeps sorting off for as long as the guard lives. With sorting on, putting an item into the sort
// column moves its row at once, and the cells set after it by the same row number would land in
// another document's row.
SortingGuard::SortingGuard(QTableWidget *table)
    : table(table)
{
    table->setSortingEnabled(false);
}

SortingGuard::~SortingGuard()
{
    if (!table)
        return;
    // Sorts at once by the column that the header marks. Sorting is on after this even if it was
    // off when the guard was made.
    table->setSortingEnabled(true);
    // The re-sort may carry the current row anywhere: the row the actions work on stays in sight.
    if (QTableWidgetItem *current = table->currentItem())
        table->scrollToItem(current);
}

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
{
    ui->setupUi(this);
    setStyleSheet(windowStyleSheet(styleSheet()));
    // arg() with several arguments fills all the places in one pass, so a percent sign inside the
    // form's own title is not taken for a place to fill.
    setWindowTitle(QStringLiteral("%1 v%2 [%3]")
                       .arg(windowTitle(), QLatin1String(tavrilVersion), QStringLiteral("64 bit")));
    buildToolBars();
    setUpTables();

    connect(newDocAction, &QAction::triggered, this, &MainWindow::onNewDoc);
    connect(copyDocAction, &QAction::triggered, this, &MainWindow::onCopyDoc);
    connect(editDocAction, &QAction::triggered, this, &MainWindow::onEditDoc);
    connect(printDocAction, &QAction::triggered, this, &MainWindow::onPrintDoc);
    connect(deleteDocAction, &QAction::triggered, this, &MainWindow::onDeleteDoc);
    connect(formsAction, &QAction::triggered, this, &MainWindow::showForms);
    connect(blanksAction, &QAction::triggered, this, &MainWindow::showBlanks);
    connect(exportAction, &QAction::triggered, this, &MainWindow::showExport);
    connect(saveDataAction, &QAction::triggered, this, &MainWindow::saveData);
    connect(loadDataAction, &QAction::triggered, this, &MainWindow::loadData);
    // Connected before the first loadDocs() below, whose choice of row 0 reaches the panel through
    // this signal.
    connect(ui->docsWidget, &QTableWidget::itemSelectionChanged, this, &MainWindow::selChange);
    connect(ui->docsWidget, &QTableWidget::itemDoubleClicked, this, &MainWindow::onEditDoc);
    connect(ui->filterApplyBtn, &QToolButton::clicked, this, &MainWindow::applyFilters);
    connect(ui->filterResetBtn, &QToolButton::clicked, this, &MainWindow::resetFilters);

    const QDate today = QDate::currentDate();
    // The range offered is the year so far: on 15 May 2023 it runs from 1 January to 15 May 2023.
    // It takes effect only when applyFilters() finds dateCheck ticked.
    ui->fromDate->setDate(QDate(today.year(), 1, 1));
    ui->toDate->setDate(today);
    styleCalendar(ui->fromDate->calendarWidget());
    styleCalendar(ui->toDate->calendarWidget());
    ui->dateCheck->setFixedHeight(20);

    loadDocTypes();
    // The first item added became current by itself; with -1 no type is chosen and applyFilters()
    // adds no condition for it.
    ui->filterTypeCmb->setCurrentIndex(-1);
    loadDocs(DocsQuery());
}

MainWindow::~MainWindow()
{
    delete ui;
}

void MainWindow::buildToolBars()
{
    toolBar = makeToolBar(this, QStringLiteral("toolBar"));
    addToolBar(Qt::BottomToolBarArea, toolBar);
    newDocAction
        = toolBar->addAction(QIcon(QStringLiteral(":res/plus.png")), QStringLiteral("СОЗДАТЬ ДОКУМЕНТ"));
    copyDocAction = toolBar->addAction(
        QIcon(QStringLiteral(":res/forms2.png")), QStringLiteral("СОЗДАТЬ КОПИЮ\nДОКУМЕНТА"));
    editDocAction = toolBar->addAction(
        QIcon(QStringLiteral(":res/edit1.png")), QStringLiteral("РЕДАКТИРОВАТЬ\nДОКУМЕНТ"));
    printDocAction = toolBar->addAction(QIcon(QStringLiteral(":res/printer.png")), QStringLiteral("ПЕЧАТЬ"));
    deleteDocAction
        = toolBar->addAction(QIcon(QStringLiteral(":res/trash.png")), QStringLiteral("УДАЛИТЬ ДОКУМЕНТ"));

    toolBarTop = makeToolBar(this, QStringLiteral("toolBarTop"));
    addToolBar(Qt::TopToolBarArea, toolBarTop);
    formsAction = toolBarTop->addAction(QIcon(QStringLiteral(":/res/forms1.png")), QStringLiteral("ФОРМЫ"));
    blanksAction = toolBarTop->addAction(QIcon(QStringLiteral(":/res/blanks.png")), QStringLiteral("БЛАНКИ"));
    exportAction
        = toolBarTop->addAction(QIcon(QStringLiteral(":/res/export.png")), QStringLiteral("ЭКСПОРТ\nИМПОРТ"));
    toolBarTop->addSeparator();
    // The picture named "load" stands for saving to the archive, "save" for loading from it.
    saveDataAction = toolBarTop->addAction(
        QIcon(QStringLiteral(":/res/load.png")), QStringLiteral("СОХРАНИТЬ\nВ АРХИВ"));
    loadDataAction = toolBarTop->addAction(
        QIcon(QStringLiteral(":/res/save.png")), QStringLiteral("ЗАГРУЗИТЬ\nИЗ АРХИВА"));
}

void MainWindow::setUpTables()
{
    ui->topLayout->setSizeConstraint(QLayout::SetFixedSize);
    ui->filterApplyBtn->setFixedHeight(32);
    ui->filterResetBtn->setFixedHeight(32);

    QTableWidget *docs = ui->docsWidget;
    // loadDocs() fills these four columns by number, so their order and the labels below must
    // change together with it.
    docs->setColumnCount(4);
    docs->verticalHeader()->setVisible(false);
    docs->setShowGrid(true);
    docs->setSelectionMode(QAbstractItemView::ExtendedSelection);
    docs->setSelectionBehavior(QAbstractItemView::SelectRows);
    docs->setHorizontalHeaderLabels({ QStringLiteral("ФИО"), QStringLiteral("Класс"),
        QStringLiteral("Тип документа"), QStringLiteral("Дата выдачи") });
    docs->setColumnWidth(0, 400);
    docs->setColumnWidth(2, 128);
    docs->horizontalHeader()->setStretchLastSection(true);
    // No sort column until the operator clicks a header: rows keep the query's order.
    docs->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);

    QTableWidget *content = ui->contentWidget;
    content->setColumnCount(2);
    content->horizontalHeader()->setVisible(false);
    content->verticalHeader()->setVisible(false);
    content->setShowGrid(true);
    content->setSelectionMode(QAbstractItemView::SingleSelection);
    content->setSelectionBehavior(QAbstractItemView::SelectRows);
    content->setColumnWidth(0, 224);
    content->horizontalHeader()->setStretchLastSection(true);

    // QSplitter takes these as weights when the space differs from their sum, so the parts share
    // it at about 4 to 3.
    ui->splitter->setSizes({ 300, 224 });
}

void MainWindow::loadDocs(const DocsQuery &docsQuery)
{
    QTableWidget *docs = ui->docsWidget;
    // Emptied before the query runs, so that a failure leaves no rows of an earlier query on show.
    docs->setRowCount(0);

    QSqlQuery query;
    // Makes SQLite's LIKE ignore case on this connection, for the name and group conditions of
    // applyFilters().
    if (!query.exec(QStringLiteral("PRAGMA case_sensitive_like = false;"))) {
        logQueryError("Unable to select from docs query", query);
        return;
    }
    // Has to be set before the query is executed. The driver then need not keep records already
    // passed, and in return the result can be walked through only once, from first to last.
    query.setForwardOnly(true);
    if (!docsQuery.exec(query)) {
        logQueryError("Unable to select from docs query", query);
        return;
    }

    const QSqlRecord record = query.record();
    const int typeColumn = record.indexOf(QStringLiteral("DOC_TYPE"));
    const int groupColumn = record.indexOf(QStringLiteral("DOC_GROUP"));
    const int issueColumn = record.indexOf(QStringLiteral("ISSUE_DATE"));

    struct Row
    {
        QVariant id;
        QString name, group, type, issued;
    };
    // The rows are gathered here first, because SQLite does not report the size of a result; the
    // table can then be given its final row count in one step.
    QVector<Row> rows;
    while (query.next()) {
        Row row;
        // The ID and the name parts are taken by position, so the query must deliver the columns
        // in the order of the docs table, as SELECT * does. The other columns are found by name.
        row.id = query.value(0);
        row.name = query.value(4).toString() + QLatin1Char(' ') + query.value(3).toString() + QLatin1Char(' ')
            + query.value(5).toString();
        row.group = query.value(groupColumn).toString();
        // A type that is not in formNames gives an empty text, and value() adds no entry for it.
        row.type = formNames.value(query.value(typeColumn).toInt());
        row.issued = query.value(issueColumn).toString();
        rows.append(std::move(row));
    }

    // Filling the rows one signal at a time costs more than the query itself on a large register.
    const bool wasBlocked = docs->blockSignals(true);
    docs->setRowCount(rows.size());
    for (int r = 0; r < rows.size(); ++r) {
        auto *nameItem = new RegisterItem(rows[r].name);
        // The document's ID travels with the name cell and so stays with its document however the
        // rows are sorted.
        nameItem->setData(Qt::UserRole, rows[r].id);
        docs->setItem(r, 0, nameItem);
        docs->setItem(r, 1, new RegisterItem(rows[r].group));
        docs->setItem(r, 2, new RegisterItem(rows[r].type));
        docs->setItem(r, 3, new RegisterItem(rows[r].issued));
    }
    // Restored before a row is made current, since the panel learns of that row through the
    // table's signal.
    docs->blockSignals(wasBlocked);
    // The rows are put in the order the operator sees before one is made current: re-sorting
    // afterwards would carry the current row out of sight while actions still work on it.
    const QHeaderView *header = docs->horizontalHeader();
    // Under a SortingGuard sorting is off, yet the header still remembers the clicked column, and
    // the rows are sorted by it here. Section -1 means that no column is marked, and the query's
    // order stays.
    if (!docs->isSortingEnabled() && header->sortIndicatorSection() >= 0
        && header->sortIndicatorSection() < docs->columnCount())
        docs->sortItems(header->sortIndicatorSection(), header->sortIndicatorOrder());
    if (docs->rowCount() > 0)
        showCurrentRow(0);
    else
        selChange(); // no selection change follows an empty fill, yet the panel must be emptied
}

void MainWindow::showCurrentRow(int row)
{
    QTableWidget *docs = ui->docsWidget;
    // Also selects the row, which the panel follows; a row past the end leaves none current.
    docs->setCurrentCell(row, 0);
    if (QTableWidgetItem *item = docs->item(row, 0))
        docs->scrollToItem(item);
}

void MainWindow::loadDocTypes()
{
    QSqlQuery query;
    if (!query.exec(QStringLiteral("SELECT ID, FORM_NAME FROM forms;"))) {
        qDebug() << "Unable to select from forms query";
        return;
    }
    // Both lists are cleared only once the query has succeeded, so a failed one leaves the earlier
    // names in use.
    formNames.clear();
    ui->filterTypeCmb->clear();
    while (query.next()) {
        const int id = query.value(0).toInt();
        const QString name = query.value(1).toString();
        formNames[id] = name;
        ui->filterTypeCmb->addItem(name, id);
    }
}

void MainWindow::applyFilters()
{
    // Lives until the function returns, so sorting comes back only after loadDocs() has filled the
    // table.
    SortingGuard guard(ui->docsWidget);
    DocsQuery query;
    // The fixed first condition lets each later one start with AND, and the space at the end of
    // each piece lets the next be appended directly. With "7" typed as the group alone, the text
    // gains "AND docs.DOC_GROUP LIKE :group " and the value bound to :group is "%7%", which
    // matches a 7 anywhere in the column.
    query.text = QStringLiteral("SELECT * FROM docs WHERE docs.TEMPLATE = 0 ");
    const QString name = ui->filterNameEdit->text();
    if (!name.isEmpty()) {
        query.text += QStringLiteral("AND docs.LNAME LIKE :lname ");
        query.values.append(
            { QStringLiteral(":lname"), QString(QLatin1Char('%') + name + QLatin1Char('%')) });
    }
    const QString group = ui->filterGroupEdit->text();
    if (!group.isEmpty()) {
        query.text += QStringLiteral("AND docs.DOC_GROUP LIKE :group ");
        query.values.append(
            { QStringLiteral(":group"), QString(QLatin1Char('%') + group + QLatin1Char('%')) });
    }
    // An index of -1 means no type is chosen. Otherwise the form's ID, stored with the item by
    // loadDocTypes(), is compared, not its name.
    if (ui->filterTypeCmb->currentIndex() >= 0) {
        query.text += QStringLiteral("AND docs.DOC_TYPE = :type ");
        query.values.append(
            { QStringLiteral(":type"), ui->filterTypeCmb->currentData(Qt::UserRole).toInt() });
    }
    if (ui->dateCheck->isChecked()) {
        // Both end dates are included. Stored dates are "yyyy-MM-dd" texts, so comparing them as
        // text follows the calendar: "2023-09-30" comes before "2023-10-01".
        query.text += QStringLiteral("AND docs.ISSUE_DATE >= :from AND docs.ISSUE_DATE <= :to ");
        query.values.append({ QStringLiteral(":from"), storedDateText(ui->fromDate->date()) });
        query.values.append({ QStringLiteral(":to"), storedDateText(ui->toDate->date()) });
    }
    query.text += QLatin1Char(';');
    currentFilterQuery = query;
    loadDocs(currentFilterQuery);
}

void MainWindow::resetFilters()
{
    SortingGuard guard(ui->docsWidget);
    ui->filterNameEdit->clear();
    ui->filterGroupEdit->clear();
    ui->filterTypeCmb->setCurrentIndex(-1);
    // Unticking the box is enough: the two dates stay as they are and are not used while it is
    // clear.
    ui->dateCheck->setChecked(false);
    loadDocs(DocsQuery());
}
