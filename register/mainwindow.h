#pragma once
// The register window: the filtered list of issued documents and the program's actions.

#include "model/docsquery.h"

#include <QMainWindow>
#include <QPointer>

namespace Ui {
class MainWindow;
}
class QAction;
class QTableWidget;
class QToolBar;

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    void loadDocs(const DocsQuery &query);
    void loadDocTypes();

    const DocsQuery &filterQuery() const { return currentFilterQuery; }

private slots:
    void showForms();
    void showBlanks();
    void showExport();
    void loadData();
    void saveData();
    void onNewDoc();
    void onEditDoc();
    void onDeleteDoc();
    void onCopyDoc();
    void onPrintDoc();
    void selChange();
    void applyFilters();
    void resetFilters();
    void onTextView();
    void onTalbeView();
    void on_menuAction_LocalChangeOrgData_triggered();

private:
    void buildToolBars();
    void setUpTables();
    // Makes the row (in the order shown) current and selected, in sight, with the panel on it.
    void showCurrentRow(int row);

    Ui::MainWindow *ui;
    QToolBar *toolBar = nullptr;
    QToolBar *toolBarTop = nullptr;
    QAction *newDocAction = nullptr;
    QAction *copyDocAction = nullptr;
    QAction *editDocAction = nullptr;
    QAction *printDocAction = nullptr;
    QAction *deleteDocAction = nullptr;
    QAction *formsAction = nullptr;
    QAction *blanksAction = nullptr;
    QAction *exportAction = nullptr;
    QAction *saveDataAction = nullptr;
    QAction *loadDataAction = nullptr;
    DocsQuery currentFilterQuery;
};

// Switches the register's sorting off for the life of a slot that changes its
// rows, so that the cells of one row stay together, and back on (re-sorting by
// the operator's last choice) on every way out, keeping the current row in sight.
class SortingGuard
{
public:
    explicit SortingGuard(QTableWidget *table);
    ~SortingGuard();
    SortingGuard(const SortingGuard &) = delete;
    SortingGuard &operator=(const SortingGuard &) = delete;

private:
    QPointer<QTableWidget> table;
};
