#pragma once
// Fixtures shared by the test executables: a fresh program folder, row helpers,
// a debug-log capture and a driver for modal dialogs.

#include "modelsupport.h"

#include <QApplication>
#include <QFileDialog>
#include <QJsonObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>
#include <QWidget>
#include <functional>

class QAbstractButton;
class QAction;
class QMessageBox;
class QTableWidget;

namespace testsupport {

// Makes a new docs.db from the schema in the program folder with the folders
// the program expects, and opens it through the global DataBase.
bool createProgramFolder();
// Closes the connection and removes everything createProgramFolder made.
void removeProgramFolder();

// Answers modal dialogs that appear while a test runs. Each expectation is
// handed the next modal widget; it must be of the expected class. A modal that
// nobody expects is rejected and recorded, so the test can fail on it.
class ModalDriver : public QObject
{
public:
    ModalDriver();
    ~ModalDriver() override;

    template<class T> void expect(std::function<void(T *)> handler)
    {
        expectations.append({ T::staticMetaObject.className(), [handler](QWidget *w) {
                                 if (T *t = qobject_cast<T *>(w))
                                     handler(t);
                             } });
    }
    // The next modal is a message box: its title and text are kept, then it is accepted.
    void expectMessageBox(QString *title, QString *text);
    bool allHandled() const { return expectations.isEmpty(); }
    int handledCount() const { return handled; }
    QStringList unexpected() const { return unexpectedModals; }
    QStringList wrongClass() const { return wrongClassModals; }

private:
    void poll();
    struct Expectation
    {
        QString className;
        std::function<void(QWidget *)> handler;
    };
    QList<Expectation> expectations;
    QStringList unexpectedModals;
    QStringList wrongClassModals;
    QTimer timer;
    // Every modal met so far and still shown: one that becomes active again when a modal it
    // opened has closed is not a new one.
    QList<QPointer<QWidget>> seen;
    int handled = 0;
};

// Presses the button of a message box whose text is given.
bool clickButton(QMessageBox *box, const QString &text);
QStringList buttonTexts(QMessageBox *box);

// The action with this text on the window's tool bar of that name; null when it has none.
QAction *toolBarAction(const QWidget *window, const char *toolBar, const QString &text);

// Chooses a file in Qt's own file dialog by its absolute path, whether or not the dialog has
// listed the folder yet or its name field already has the focus.
void chooseFileIn(QFileDialog *dialog, const QString &absolutePath);

// Runs fn from the event loop once the current handler has returned, so that a modal it opens
// is answered by the ModalDriver (whose poll does not re-enter itself).
inline void later(std::function<void()> fn)
{
    QTimer::singleShot(0, std::move(fn));
}

// The debug lines of the program, without the offscreen platform's notes on showing windows.
QStringList ownLines(const LogCapture &log);

// The texts of a table's rows, cells joined by "|" ("<none>" for a cell without an item).
QStringList rows(const QTableWidget *t);
// The Qt::UserRole of each row's first cell (-100 for a row without one).
QList<int> rowData(const QTableWidget *t);

// The widgets named in names, in the order the focus chain meets them going round once from start.
QStringList focusChain(QWidget *start, const QStringList &names);

// Each named push button of a dialog as "text|btnRole1|focus policy": what the style sheet and the
// keyboard see of the buttons that close it.
QStringList pushButtons(const QWidget *dialog, const QStringList &names);

// Types text into the cell's own editor and commits it with Return, as the operator does; false
// when no editor opened.
bool typeIntoCell(QTableWidget *t, int row, int column, const QString &text);

} // namespace testsupport
