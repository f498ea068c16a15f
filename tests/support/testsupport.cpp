/*
 * Sets up and clears the program's folders and database for GUI tests, answers modal dialogs while
 * the test is blocked in them, and turns widgets into plain strings to compare. The database is
 * opened through the program's own dataBase object, then filled with the schema. ModalDriver works
 * from a timer, which keeps firing inside a dialog's event loop; expectations must be queued
 * before the dialog opens and are used up in order. Dialogs that were not expected are recorded
 * and dismissed, so a test has to look at those lists.
 */
#include "testsupport.h"

#include "app/database.h"
#include "app/globals.h"
#include "childwidget.h"

#include <QAbstractButton>
#include <QAction>
#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QMessageBox>
#include <QMutex>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTableWidget>
#include <QTest>
#include <QToolBar>
#include <algorithm>

namespace testsupport {

namespace {
// removeProgramFolder() deletes these with all their contents, so list only folders whose files
// the tests may lose.
const QStringList programFolders = { QStringLiteral("storage"), QStringLiteral("templates"),
    QStringLiteral("exports"), QStringLiteral("imports"), QStringLiteral("blanks") };
} // namespace

bool createProgramFolder()
{
    removeProgramFolder();
    QDir dir(QCoreApplication::applicationDirPath());
    for (const QString &sub : programFolders)
        dir.mkpath(sub);
    // The order matters: the file must exist before the program opens it, and the schema needs the
    // open connection.
    if (!makeEmptyDocsFile() || !dataBase.openDataBase())
        return false;
    return runSql(schemaText());
}

void removeProgramFolder()
{
    // The program lets go of docs.db before the file is deleted. formNames is cleared below
    // because it is a global that would carry one test's forms into the next.
    dataBase.closeDataBase();
    removeDocsDb();
    QDir dir(QCoreApplication::applicationDirPath());
    for (const QString &sub : programFolders)
        QDir(dir.filePath(sub)).removeRecursively();
    formNames.clear();
}

// ---- ModalDriver

ModalDriver::ModalDriver()
{
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, this, [this] { poll(); });
    timer.start();
}

ModalDriver::~ModalDriver() = default;

// The strings are filled only when the box appears, so both pointers must be valid and outlive
// that moment.
void ModalDriver::expectMessageBox(QString *title, QString *text)
{
    expect<QMessageBox>([title, text](QMessageBox *box) {
        *title = box->windowTitle();
        *text = box->text();
        box->accept();
    });
}

void ModalDriver::poll()
{
    // A dialog that has closed and is shown again (reopened with what was typed) is a new modal.
    seen.erase(std::remove_if(seen.begin(), seen.end(),
                   [](const QPointer<QWidget> &w) { return !w || !w->isVisible(); }),
        seen.end());
    QWidget *modal = QApplication::activeModalWidget();
    // A modal already dealt with is skipped: one that stays open for 50 ms meets about five ticks
    // and would otherwise use up five expectations.
    if (!modal || seen.contains(modal) || !modal->isVisible())
        return;
    // Noted before the handler runs, since a nested event loop in the handler polls again and
    // would find the same modal.
    seen.append(modal);
    if (expectations.isEmpty()) {
        unexpectedModals << QString::fromLatin1(modal->metaObject()->className()) + QStringLiteral(": ")
                + modal->windowTitle();
        // Queued, so the dialog closes from the event loop after this poll has returned.
        QMetaObject::invokeMethod(modal, "reject", Qt::QueuedConnection);
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            if (!box->buttons().isEmpty())
                QMetaObject::invokeMethod(box->buttons().last(), "click", Qt::QueuedConnection);
        }
        return;
    }
    // Taken before the class is checked, so a modal of the wrong class uses it up: with A and B
    // expected, a stray C costs A, and the next modal is matched with B. Subclasses of the
    // expected class pass.
    const Expectation next = expectations.takeFirst();
    if (!modal->inherits(next.className.toLatin1().constData())) {
        wrongClassModals << QString::fromLatin1(modal->metaObject()->className());
        QMetaObject::invokeMethod(modal, "reject", Qt::QueuedConnection);
        return;
    }
    ++handled;
    // The handler may start its own modal loop; let the poll run again from inside it.
    next.handler(modal);
}

// Only fills in the choice; accepting the dialog is left to the caller. The name field is looked
// up by the object name in Qt's own dialog.
void chooseFileIn(QFileDialog *dialog, const QString &absolutePath)
{
    dialog->selectFile(absolutePath);
    // selectFile leaves the name field alone while it has the focus, and the dialog lists a new
    // folder on a thread of its own; an absolute path in the field is taken as it stands.
    if (auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
        name->setText(absolutePath);
}

// The text must match exactly, including any & that marks a shortcut; false means that no button
// was clicked.
bool clickButton(QMessageBox *box, const QString &text)
{
    for (QAbstractButton *button : box->buttons()) {
        if (button->text() == text) {
            button->click();
            return true;
        }
    }
    return false;
}

QStringList buttonTexts(QMessageBox *box)
{
    QStringList texts;
    for (QAbstractButton *button : box->buttons())
        texts << button->text();
    return texts;
}

// A missing tool bar ends the program through child(), while a missing action gives nullptr.
QAction *toolBarAction(const QWidget *window, const char *toolBar, const QString &text)
{
    for (QAction *action : child<QToolBar>(window, toolBar)->actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

QStringList ownLines(const LogCapture &log)
{
    QStringList lines = log.lines();
    lines.removeAll(QStringLiteral("This plugin does not support propagateSizeHints()"));
    return lines;
}

QStringList rows(const QTableWidget *t)
{
    QStringList texts;
    for (int r = 0; r < t->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < t->columnCount(); ++c)
            cells << (t->item(r, c) ? t->item(r, c)->text() : QStringLiteral("<none>"));
        texts << cells.join(QLatin1Char('|'));
    }
    return texts;
}

// Reads the user data of column 0; -100 marks a row without an item there, while an item without
// data gives 0.
QList<int> rowData(const QTableWidget *t)
{
    QList<int> data;
    for (int r = 0; r < t->rowCount(); ++r)
        data << (t->item(r, 0) ? t->item(r, 0)->data(Qt::UserRole).toInt() : -100);
    return data;
}

// Qt's focus chain is a ring, so the walk ends on coming back to start, which is itself included.
// The result follows the tab order; names only filters it.
QStringList focusChain(QWidget *start, const QStringList &names)
{
    QStringList chain;
    QWidget *w = start;
    do {
        if (names.contains(w->objectName()) && !chain.contains(w->objectName()))
            chain << w->objectName();
        w = w->nextInFocusChain();
    } while (w != start);
    return chain;
}

QStringList pushButtons(const QWidget *dialog, const QStringList &names)
{
    QStringList buttons;
    for (const QString &name : names) {
        const auto *b = child<QPushButton>(dialog, name.toLatin1().constData());
        // Gives text, btnRole1 and focus policy: an "OK" button with no role and Qt::StrongFocus
        // reads "OK||11".
        buttons << b->text() + QLatin1Char('|') + b->property("btnRole1").toString() + QLatin1Char('|')
                + (b->focusPolicy() == Qt::ClickFocus ? QStringLiteral("click")
                                                      : QString::number(b->focusPolicy()));
    }
    return buttons;
}

bool typeIntoCell(QTableWidget *t, int row, int column, const QString &text)
{
    t->setCurrentCell(row, column);
    t->editItem(t->item(row, column));
    QLineEdit *editor = nullptr;
    // A closed editor may still await deletion under the viewport, so only a visible one counts.
    // None is found when the cell cannot be edited.
    for (QLineEdit *open : t->viewport()->findChildren<QLineEdit *>()) {
        if (open->isVisible())
            editor = open;
    }
    if (!editor)
        return false;
    editor->setText(text);
    QTest::keyClick(editor, Qt::Key_Return);
    // The delegate commits on Return through a queued call, which this runs. processEvents()
    // leaves deferred deletions alone, so the next line delivers them and the old editor is gone
    // before the next cell is edited.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return true;
}

} // namespace testsupport
