// The document dialog and the new-document dialog with its templates.

#include "app/globals.h"
#include "app/helpers.h"
#include "documentfixture.h"
#include "register/docdialog.h"
#include "register/mainwindow.h"
#include "register/newdocdlg.h"
#include "register/textvaldialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFrame>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <memory>

using namespace testsupport;
using namespace docfixture;

namespace {

// Any kind other than "DocDialog" gives a NewDocDlg. The caller owns the result even when a parent
// is passed, so the dialog has to be destroyed before that parent, or it would be deleted twice.
std::unique_ptr<QDialog> makeDialog(const QString &kind, QWidget *parent = nullptr)
{
    if (kind == QLatin1String("DocDialog"))
        return std::make_unique<DocDialog>(parent);
    return std::make_unique<NewDocDlg>(parent);
}

// Each dialog class is asked through its own lName(). The static cast holds because makeDialog()
// creates only these two classes.
QString lName(QDialog *dialog)
{
    if (auto *doc = qobject_cast<DocDialog *>(dialog))
        return doc->lName();
    return static_cast<NewDocDlg *>(dialog)->lName();
}

// Reads the item in the value column, so it suits string fields; kinds edited through a cell
// widget keep their value in that widget.
QString cellText(QDialog *dialog, const QString &tag)
{
    auto *table = child<QTableWidget>(dialog, "contentTable");
    return table->item(rowOfTag(table, tag), 1)->text();
}

// Returns the text as displayed, for example "01-06-2024", whereas the dialogs' getters return
// "2024-06-01".
QString shownDate(QWidget *dialog, const char *name)
{
    return child<QDateEdit>(dialog, name)->text();
}

// The current day in display form, moved back by whole years: on 5 March 2024, shownToday(20)
// gives "05-03-2004".
QString shownToday(int yearsBack = 0)
{
    return QDate::currentDate().addYears(-yearsBack).toString(QStringLiteral("dd-MM-yyyy"));
}

// Selects by the ID kept in the item data, not by position. An ID that is not in the combo makes
// findData() return -1, which clears the choice.
void chooseType(QWidget *dialog, int typeId)
{
    auto *combo = child<QComboBox>(dialog, "docTypeCmb");
    combo->setCurrentIndex(combo->findData(typeId));
}

// A template row as the templates tab lists it.
int insertTemplate(const QString &name, int type, const QJsonObject &content, int flag = 1)
{
    // Names, series, number and old dates get recognisable values, so a test can tell which of
    // them are taken over from a template. The flag is a parameter because the list is also tried
    // with a TEMPLATE value other than 1.
    return insertDoc({ { "TEMPLATE", flag }, { "TEMPLATE_NAME", name }, { "DOC_TYPE", type },
        { "DOC_GROUP", "9Б" }, { "ISSUE_DATE", "2023-05-25" }, { "DUPLICATE", 1 },
        { "CONTENT", indented(content) }, { "FNAME", "Шаблонный" }, { "LNAME", "Шаблонов" },
        { "MNAME", "Шаблонович" }, { "BLANK_SER", "XX" }, { "BLANK_NO", "999" },
        { "BIRTH_DATE", "1990-01-01" }, { "EDIT_DATE", "2000-01-01" } });
}

// Joins name and ID so that one comparison covers both the visible text and the user role: a
// template "Старый" with ID 1 gives "Старый#1".
QStringList listTexts(QListWidget *list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts << list->item(i)->text() + QLatin1Char('#') + list->item(i)->data(Qt::UserRole).toString();
    return texts;
}

} // namespace

// Runs both dialogs against a fresh database with two document types. Some tests read widgets
// directly; others run exec() while a ModalDriver, prepared beforehand, fills the fields and
// clicks a button, after which the getters are compared. The template tests also read the docs
// table and the captured log, so that the screen, the stored rows and the error reports are
// checked together.
class DocDialogsTest : public QObject
{
    Q_OBJECT

private slots:
    // Loaded once ahead of all tests, because the dialogs' style sheets are compared with the
    // shared style and their fields are measured under it.
    void initTestCase() { QVERIFY(loadBaseStyle()); }
    void init()
    {
        QVERIFY(createProgramFolder());
        types = insertTypes();
        // This map is global and outlives a test, so it is replaced with the IDs just inserted;
        // the type combos are expected to hold exactly these two entries.
        formNames = { { types.all, QStringLiteral("Аттестат") }, { types.other, QStringLiteral("Справка") } };
    }
    void cleanup() { removeProgramFolder(); }

    void widgets_data();
    void widgets();
    void windowsAndTypeCombo();
    void datesShownWhole_data();
    void datesShownWhole();
    void valuesCopiedBeforeExecReturns_data();
    void valuesCopiedBeforeExecReturns();
    void setterOrder_data();
    void setterOrder();
    void docDialogDates_data();
    void docDialogDates();
    void docDialogRoundTrip();
    void docDialogTypeGone();
    void choosingATypeSetsDates();
    void newDocValues();
    void saveTemplate_data();
    void saveTemplate();
    void createFromTemplate();
    void deleteTemplate_data();
    void deleteTemplate();
    void templateListFailsQuietly();
    void tableEditCastError();

private:
    // Refilled by init(), so the IDs always belong to the current test's database.
    Types types;
};

// Each row names a dialog, an object in it and the properties to compare. Values are given as
// plain strings, numbers and sizes; widgets() converts the actual value before comparing.
void DocDialogsTest::widgets_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("object");
    QTest::addColumn<QVariantMap>("expected");
    // The row name joins both parts, as in "DocDialog closeButton", so a failure tells at once
    // which widget is meant.
    const auto row = [](const char *kind, const char *object, const QVariantMap &expected) {
        QTest::addRow("%s %s", kind, object) << kind << object << expected;
    };
    // What the two dialogs have in common is listed once here; the rows after the loop hold what
    // is particular to one of them.
    for (const char *kind : { "DocDialog", "NewDocDlg" }) {
        row(kind, "closeButton",
            { { "text", "ЗАКРЫТЬ" }, { "btnRole1", "cancel" }, { "maximumHeight", 32 },
                { "minimumHeight", 32 }, { "focusPolicy", int(Qt::ClickFocus) },
                { "toolButtonStyle", int(Qt::ToolButtonTextOnly) } });
        row(kind, "birthDateEdit",
            { { "displayFormat", "dd-MM-yyyy" }, { "calendarPopup", true }, { "frame", true },
                { "buttonSymbols", int(QAbstractSpinBox::NoButtons) } });
        row(kind, "issueDateEdit",
            { { "displayFormat", "dd-MM-yyyy" }, { "calendarPopup", true },
                { "buttonSymbols", int(QAbstractSpinBox::NoButtons) } });
        row(kind, "docTypeCmb", { { "editable", false } });
        row(kind, "duplicateCheck", { { "text", "Дубликат" } });
        row(kind, "contentTable", { { "columnCount", 2 } });
    }
    row("DocDialog", "DocDialog", { { "windowTitle", "Изменение документа" }, { "size", QSize(768, 696) } });
    row("DocDialog", "saveButton",
        { { "text", "СОХРАНИТЬ" }, { "btnRole1", "accept" }, { "maximumHeight", 32 }, { "minimumHeight", 32 },
            { "focusPolicy", int(Qt::ClickFocus) }, { "enabled", true } });
    // The edit date can be changed here but is read-only in the new-document dialog. In neither
    // case is the visible state the whole story: docDialogDates() and newDocValues() show which
    // date is returned.
    row("DocDialog", "editDateEdit",
        { { "displayFormat", "dd-MM-yyyy" }, { "calendarPopup", true }, { "readOnly", false },
            { "buttonSymbols", int(QAbstractSpinBox::NoButtons) } });
    row("NewDocDlg", "NewDocDlg",
        { { "windowTitle", "Новый документ" }, { "size", QSize(619, 678) },
            { "windowModality", int(Qt::ApplicationModal) }, { "modal", true },
            { "sizeGripEnabled", false } });
    // Saving is disabled at the start because no type is chosen yet; choosingATypeSetsDates()
    // checks that a choice enables it.
    row("NewDocDlg", "saveButton",
        { { "text", "СОХРАНИТЬ" }, { "btnRole1", "accept" }, { "maximumHeight", 32 }, { "minimumHeight", 32 },
            { "focusPolicy", int(Qt::ClickFocus) }, { "enabled", false } });
    row("NewDocDlg", "editDateEdit",
        { { "displayFormat", "dd-MM-yyyy" }, { "calendarPopup", false }, { "readOnly", true },
            { "buttonSymbols", int(QAbstractSpinBox::NoButtons) } });
    row("NewDocDlg", "newDocTab",
        { { "currentIndex", 0 }, { "styleSheet", "QTabBar::tab \n{\n\tmin-width: 180px;\n}" } });
    row("NewDocDlg", "docTypeCmb", { { "currentIndex", -1 } });
    row("NewDocDlg", "mainFrame", { { "enabled", false }, { "frameShape", int(QFrame::NoFrame) } });
    row("NewDocDlg", "contentTable", { { "gridStyle", int(Qt::DotLine) } });
    // The leading space belongs to the compared text, as the style sheet has to match exactly.
    const QString toolStyle = QStringLiteral(" background: #FFFFFF; border: 1px solid #7C99FF;");
    row("NewDocDlg", "addTemplateBtn",
        { { "text", "Сохранить как шаблон" }, { "enabled", false }, { "iconSize", QSize(32, 32) },
            { "toolButtonStyle", int(Qt::ToolButtonTextBesideIcon) }, { "styleSheet", toolStyle } });
    row("NewDocDlg", "deleteTemplateBtn",
        { { "text", "Удалить шаблон" }, { "enabled", true }, { "iconSize", QSize(32, 32) },
            { "styleSheet", toolStyle } });
    row("NewDocDlg", "createFromBtn",
        { { "text", "Создать по шаблону" }, { "enabled", true }, { "iconSize", QSize(32, 32) },
            { "styleSheet", toolStyle } });
}

void DocDialogsTest::widgets()
{
    QFETCH(QString, kind);
    QFETCH(QString, object);
    QFETCH(QVariantMap, expected);
    const auto dialog = makeDialog(kind);
    // When object and kind are the same, the dialog itself is meant; a search among its children
    // would not find it.
    QObject *target = object == kind ? dialog.get() : child<QObject>(dialog.get(), qPrintable(object));
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        QVariant actual = target->property(qPrintable(it.key()));
        // convert() changes the value in place to the expected type, which lets an enum property
        // be compared with an int. A property that does not exist yields an invalid variant, which
        // cannot be converted, so a misspelt name fails here.
        QVERIFY2(actual.convert(it.value().userType()), qPrintable(it.key()));
        QVERIFY2(actual == it.value(), qPrintable(it.key() + QStringLiteral(": ") + actual.toString()));
    }
}

// Checks what the property table cannot express: object names, the style prefix, the combo entries
// with their IDs, and the tab titles. The field table has to start without rows in both dialogs.
void DocDialogsTest::windowsAndTypeCombo()
{
    for (const QString kind : { "DocDialog", "NewDocDlg" }) {
        const auto dialog = makeDialog(kind);
        QCOMPARE(dialog->objectName(), kind);
        QVERIFY(dialog->styleSheet().startsWith(baseStyleSheet + QStringLiteral("\r\n")));
        auto *combo = child<QComboBox>(dialog.get(), "docTypeCmb");
        QCOMPARE(combo->count(), 2);
        QCOMPARE(combo->itemText(0), QStringLiteral("Аттестат"));
        QCOMPARE(combo->itemData(0), QVariant(types.all));
        QCOMPARE(combo->itemData(1), QVariant(types.other));
        QCOMPARE(child<QTableWidget>(dialog.get(), "contentTable")->rowCount(), 0);
    }
    NewDocDlg dialog;
    auto *tabs = child<QTabWidget>(&dialog, "newDocTab");
    QCOMPARE(tabs->tabText(0), QStringLiteral("Создать документ"));
    QCOMPARE(tabs->tabText(1), QStringLiteral("Шаблоны"));
    QCOMPARE(dialog.sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    QCOMPARE(dialog.sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    // The first item of the document dialog's combo is current from the start, without content.
    DocDialog doc;
    QCOMPARE(child<QComboBox>(&doc, "docTypeCmb")->currentIndex(), 0);
    QVERIFY(doc.docContent().isEmpty());
}

void DocDialogsTest::datesShownWhole_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("DocDialog") << "DocDialog";
    QTest::newRow("NewDocDlg, a type chosen") << "NewDocDlg";
}

void DocDialogsTest::datesShownWhole()
{
    QFETCH(QString, kind);
    // Laid out as in use: the main window's own rules reach its dialogs too.
    MainWindow window;
    const auto dialog = makeDialog(kind, &window);
    // Choosing a type sets the dates in the new-document dialog, so the fields hold ordinary dates
    // when they are measured.
    chooseType(dialog.get(), types.other);
    dialog->show();
    // Widths are settled only once the window has been laid out and exposed; measuring earlier
    // could compare the text with a provisional size.
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    for (const char *name : { "birthDateEdit", "issueDateEdit", "editDateEdit" }) {
        // The text is drawn by the line edit inside the date edit, so the room is measured there
        // and not on the outer widget, whose frame takes space of its own.
        auto *field = child<QDateEdit>(dialog.get(), name)->findChild<QLineEdit *>();
        QVERIFY(field);
        // A line edit keeps two pixels free on either side of its text.
        const int room = field->contentsRect().width() - 4;
        const int needed = field->fontMetrics().horizontalAdvance(field->text());
        QVERIFY2(room >= needed, qPrintable(QStringLiteral("%1: %2 < %3").arg(name).arg(room).arg(needed)));
    }
}

// atAccepted is what lName() gives while accepted() is being emitted, returned is what it gives
// after exec(). A saved DocDialog goes from "Старая" to "Новая" between the two; a closed dialog
// keeps what it had, which for NewDocDlg is nothing.
void DocDialogsTest::valuesCopiedBeforeExecReturns_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("save");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("atAccepted");
    QTest::addColumn<QString>("returned");
    QTest::newRow("DocDialog saved") << "DocDialog" << true << 1 << "Старая"
                                     << "Новая";
    QTest::newRow("DocDialog closed") << "DocDialog" << false << 0 << ""
                                      << "Старая";
    QTest::newRow("NewDocDlg saved") << "NewDocDlg" << true << 1 << ""
                                     << "Новая";
    QTest::newRow("NewDocDlg closed") << "NewDocDlg" << false << 0 << ""
                                      << "";
}

void DocDialogsTest::valuesCopiedBeforeExecReturns()
{
    QFETCH(QString, kind);
    QFETCH(bool, save);
    QFETCH(int, result);
    QFETCH(QString, atAccepted);
    QFETCH(QString, returned);
    const auto dialog = makeDialog(kind);
    // The document dialog gets an old name first, so that a value not yet copied can be told from
    // one that was never set.
    if (auto *doc = qobject_cast<DocDialog *>(dialog.get()))
        doc->setLName(QStringLiteral("Старая"));
    // accept() runs first: when it announces acceptance, onDone has not copied anything yet.
    QString seen;
    // If the dialog is closed without saving, accepted() is not emitted and seen stays empty, as
    // the data rows expect.
    connect(dialog.get(), &QDialog::accepted, [&] { seen = lName(dialog.get()); });
    ModalDriver driver;
    // Expecting the common base class lets one script serve both dialogs, which share the object
    // names used here.
    driver.expect<QDialog>([&](QDialog *d) {
        chooseType(d, types.all);
        child<QLineEdit>(d, "lnameEdit")->setText(QStringLiteral("Новая"));
        if (save)
            child<QPushButton>(d, "saveButton")->click();
        else
            child<QToolButton>(d, "closeButton")->click();
    });
    QCOMPARE(dialog->exec(), result);
    QVERIFY(driver.allHandled());
    QCOMPARE(seen, atAccepted);
    QCOMPARE(lName(dialog.get()), returned);
}

// Shows why callers have to set the type before the content: switching to another type builds its
// fields anew and discards values already loaded.
void DocDialogsTest::setterOrder_data()
{
    QTest::addColumn<bool>("typeFirst");
    QTest::addColumn<QString>("shown");
    QTest::newRow("type, then content: the stored values") << true << "хранимое";
    QTest::newRow("content, then another type: fresh values") << false << "";
}

void DocDialogsTest::setterOrder()
{
    QFETCH(bool, typeFirst);
    QFETCH(QString, shown);
    // Matches the only field of "Справка" in tag, type and name, so the table has one row in
    // either order and the value alone tells the two cases apart.
    const QJsonObject stored { { "#A_ORDER",
        QJsonObject { { "type", 0 }, { "name", "Основание" }, { "value", "хранимое" } } } };
    DocDialog dialog;
    if (typeFirst) {
        // A new dialog stands on the first combo entry, "Аттестат", so choosing "Справка" is a
        // real change of type in both branches.
        dialog.setDocType(types.other);
        dialog.setContent(stored);
    } else {
        dialog.setContent(stored);
        dialog.setDocType(types.other);
    }
    QCOMPARE(child<QTableWidget>(&dialog, "contentTable")->rowCount(), 1);
    QCOMPARE(cellText(&dialog, "#A_ORDER"), shown);
}

// Dates go in and come out as yyyy-MM-dd and are displayed as dd-MM-yyyy. Text that does not
// parse, empty or written as "01.03.2005", falls back to 1 January 2000, and saving then returns
// that date instead of the original text.
void DocDialogsTest::docDialogDates_data()
{
    QTest::addColumn<QString>("editor");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("returned");
    QTest::newRow("birth") << "birthDateEdit"
                           << "2005-03-01"
                           << "01-03-2005"
                           << "2005-03-01";
    QTest::newRow("empty birth") << "birthDateEdit"
                                 << ""
                                 << "01-01-2000"
                                 << "2000-01-01";
    QTest::newRow("birth in another form") << "birthDateEdit"
                                           << "01.03.2005"
                                           << "01-01-2000"
                                           << "2000-01-01";
    QTest::newRow("issue") << "issueDateEdit"
                           << "2024-06-20"
                           << "20-06-2024"
                           << "2024-06-20";
    // The stored edit date is shown, but saving returns the current day.
    QTest::newRow("edit date: the day of saving") << "editDateEdit"
                                                  << "2020-03-01"
                                                  << "01-03-2020" << today();
}

void DocDialogsTest::docDialogDates()
{
    QFETCH(QString, editor);
    QFETCH(QString, stored);
    QFETCH(QString, shown);
    QFETCH(QString, returned);
    DocDialog dialog;
    // The two dates not under test get a fixed valid value, so the row's stored text reaches one
    // editor only.
    dialog.setBirthDate(editor == QLatin1String("birthDateEdit") ? stored : QStringLiteral("2001-01-01"));
    dialog.setIssueDate(editor == QLatin1String("issueDateEdit") ? stored : QStringLiteral("2001-01-01"));
    dialog.setEditDate(editor == QLatin1String("editDateEdit") ? stored : QStringLiteral("2001-01-01"));
    // Compared before exec(), because the script below changes the edit date.
    QCOMPARE(shownDate(&dialog, qPrintable(editor)), shown);
    ModalDriver driver;
    driver.expect<DocDialog>([](DocDialog *d) {
        // The operator's change of the edit date does not count.
        child<QDateEdit>(d, "editDateEdit")->setDate(QDate(2019, 1, 1));
        child<QPushButton>(d, "saveButton")->click();
    });
    QCOMPARE(dialog.exec(), 1);
    // Picks the getter that belongs to the editor named in the data row.
    const QString got = editor == QLatin1String("birthDateEdit") ? dialog.birthDate()
        : editor == QLatin1String("issueDateEdit")               ? dialog.issueDate()
                                                                 : dialog.editDate();
    QCOMPARE(got, returned);
}

// Puts a value through every setter, saves, and compares every getter. The samples are chosen to
// be fragile: a number with leading zeros, a surname with both kinds of quotes, and a null middle
// name, which equals the empty string expected below.
void DocDialogsTest::docDialogRoundTrip()
{
    DocDialog dialog;
    dialog.setBlankSer(QStringLiteral("АБ"));
    dialog.setBlankNo(QStringLiteral("0012"));
    dialog.setFName(QStringLiteral("Анна"));
    dialog.setLName(QStringLiteral("Д'Артаньян \"Ю\""));
    dialog.setMName(QString());
    dialog.setBirthDate(QStringLiteral("2006-02-03"));
    // The type has to be set before the content further down; the other way round, fresh fields
    // would replace the stored values, as setterOrder() shows.
    dialog.setDocType(types.all);
    dialog.setDocGroup(QStringLiteral("11А"));
    dialog.setIssueDate(QStringLiteral("2024-06-01"));
    dialog.setEditDate(QStringLiteral("2024-06-02"));
    dialog.setDuplicate(1);
    dialog.setContent(filledContent(types.list));
    QVERIFY(child<QCheckBox>(&dialog, "duplicateCheck")->isChecked());
    ModalDriver driver;
    driver.expect<DocDialog>([](DocDialog *d) {
        // The mark was set to 1 above, so the expected 0 can only come from the check box being
        // read on saving.
        child<QCheckBox>(d, "duplicateCheck")->setChecked(false);
        child<QPushButton>(d, "saveButton")->click();
    });
    QCOMPARE(dialog.exec(), 1);
    const QStringList got { dialog.blankSer(), dialog.blankNo(), dialog.fName(), dialog.lName(),
        dialog.mName(), dialog.birthDate(), QString::number(dialog.docType()), dialog.docGroup(),
        dialog.issueDate(), dialog.editDate(), QString::number(dialog.duplicate()) };
    // Two entries differ from what was set: the edit date is the current day instead of
    // 2024-06-02, and the duplicate mark is 0.
    QCOMPARE(got,
        (QStringList { "АБ", "0012", "Анна", "Д'Артаньян \"Ю\"", "", "2006-02-03", QString::number(types.all),
            "11А", "2024-06-01", today(), "0" }));
    // The content passed through the table's editors without being touched and still has to come
    // back equal, including the list ID and the rows of grades.
    QCOMPARE(dialog.docContent(), filledContent(types.list));
}

// A document may refer to a type that has been deleted. 999 is not among the inserted IDs, so no
// combo entry becomes current and the lookup in forms is logged as failed.
void DocDialogsTest::docDialogTypeGone()
{
    // Capturing starts before setDocType(), which is the call that writes the message.
    LogCapture log;
    DocDialog dialog;
    dialog.setDocType(999);
    QCOMPARE(child<QComboBox>(&dialog, "docTypeCmb")->currentIndex(), -1);
    QVERIFY(log.contains(QStringLiteral("Unable to select from forms query")));
    dialog.setContent(filledContent(types.list));
    // The content brings its own field names and kinds, so it can be shown without the form
    // definition.
    QCOMPARE(cellText(&dialog, "#A_ORDER"), QStringLiteral("№ 12-у"));
    ModalDriver driver;
    driver.expect<DocDialog>([](DocDialog *d) { child<QPushButton>(d, "saveButton")->click(); });
    QCOMPARE(dialog.exec(), 1);
    // With no current entry the returned type is 0, not the unknown 999 that was set.
    QCOMPARE(dialog.docType(), 0);
}

void DocDialogsTest::choosingATypeSetsDates()
{
    NewDocDlg dialog;
    chooseType(&dialog, types.all);
    QVERIFY(child<QFrame>(&dialog, "mainFrame")->isEnabled());
    QVERIFY(child<QPushButton>(&dialog, "saveButton")->isEnabled());
    QVERIFY(child<QToolButton>(&dialog, "addTemplateBtn")->isEnabled());
    // Issue and edit date start at the current day, the birth date twenty years earlier.
    const QStringList expected { shownToday(), shownToday(), shownToday(20) };
    QCOMPARE((QStringList { shownDate(&dialog, "issueDateEdit"), shownDate(&dialog, "editDateEdit"),
                 shownDate(&dialog, "birthDateEdit") }),
        expected);
    // One row for each field of "Аттестат", which has one of every kind.
    QCOMPARE(child<QTableWidget>(&dialog, "contentTable")->rowCount(), 6);

    // Another type sets the dates again and drops what was entered, also under a shared tag.
    child<QDateEdit>(&dialog, "issueDateEdit")->setDate(QDate(2001, 1, 1));
    child<QDateEdit>(&dialog, "birthDateEdit")->setDate(QDate(2001, 1, 1));
    child<QDateEdit>(&dialog, "editDateEdit")->setDate(QDate(2001, 1, 1));
    // Fills #A_ORDER among others. "Справка" has a field under the same tag, so a value matched by
    // tag alone would survive the switch and show up in the last check.
    fillFields(child<QTableWidget>(&dialog, "contentTable"));
    chooseType(&dialog, types.other);
    QCOMPARE((QStringList { shownDate(&dialog, "issueDateEdit"), shownDate(&dialog, "editDateEdit"),
                 shownDate(&dialog, "birthDateEdit") }),
        expected);
    QCOMPARE(child<QTableWidget>(&dialog, "contentTable")->rowCount(), 1);
    QCOMPARE(cellText(&dialog, "#A_ORDER"), QString());
}

// Saves a new document filled in by hand and checks each getter, covering typed values, defaults
// that were left alone and a field that stayed empty.
void DocDialogsTest::newDocValues()
{
    NewDocDlg dialog;
    ModalDriver driver;
    driver.expect<NewDocDlg>([&](NewDocDlg *d) {
        chooseType(d, types.all);
        child<QLineEdit>(d, "lnameEdit")->setText(QStringLiteral("Петров"));
        child<QLineEdit>(d, "fnameEdit")->setText(QStringLiteral("Пётр"));
        child<QLineEdit>(d, "seriesEdit")->setText(QStringLiteral("ВВ"));
        child<QCheckBox>(d, "duplicateCheck")->setChecked(true);
        // Read-only for the operator; what it shows is what is returned.
        child<QDateEdit>(d, "editDateEdit")->setDate(QDate(2020, 1, 2));
        // Comes after the type is chosen, because the rows to fill exist only from then on.
        fillFields(child<QTableWidget>(d, "contentTable"));
        child<QPushButton>(d, "saveButton")->click();
    });
    QCOMPARE(dialog.exec(), 1);
    QCOMPARE(dialog.docType(), types.all);
    QCOMPARE(dialog.lName(), QStringLiteral("Петров"));
    QCOMPARE(dialog.fName(), QStringLiteral("Пётр"));
    QCOMPARE(dialog.mName(), QString());
    QCOMPARE(dialog.blankSer(), QStringLiteral("ВВ"));
    QCOMPARE(dialog.duplicate(), 1);
    // Unlike DocDialog, which returns the day of saving, this dialog returns the edit date it
    // shows.
    QCOMPARE(dialog.editDate(), QStringLiteral("2020-01-02"));
    QCOMPARE(dialog.issueDate(), today());
    // Nobody touched the birth date, so the default set with the type comes back, in storage form.
    QCOMPARE(dialog.birthDate(), QDate::currentDate().addYears(-20).toString(QStringLiteral("yyyy-MM-dd")));
    QCOMPARE(dialog.docContent(), filledContent(types.list));
}

// The three flags decide how far the scripted saving gets. An empty name is accepted like any
// other. If the name dialog is cancelled, no review is expected, so reviewAccepted has no effect
// in that row.
void DocDialogsTest::saveTemplate_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("nameAccepted");
    QTest::addColumn<bool>("reviewAccepted");
    QTest::addColumn<bool>("insertFails");
    QTest::newRow("saved") << "Выпуск 2024" << true << true << false;
    QTest::newRow("empty name saved") << "" << true << true << false;
    QTest::newRow("name dialog cancelled") << "x" << false << true << false;
    QTest::newRow("review cancelled") << "x" << true << false << false;
    QTest::newRow("insert fails") << "x" << true << true << true;
}

// Saving a template passes through two windows: the name is asked for, then a DocDialog shows the
// values for review, and accepting that stores the row. When the insert fails, a message follows
// and the review opens again. The expectations are registered in this order before the button is
// clicked.
void DocDialogsTest::saveTemplate()
{
    QFETCH(QString, name);
    QFETCH(bool, nameAccepted);
    QFETCH(bool, reviewAccepted);
    QFETCH(bool, insertFails);
    const bool stored = nameAccepted && reviewAccepted && !insertFails;
    // A template that already exists shows that a new one is added after it in the list, and its
    // ID lets the new row's ID be predicted.
    const int before = insertTemplate(QStringLiteral("Старый"), types.other, {});
    // The trigger makes every insert into docs fail while the table stays readable. It is created
    // after the old template has been stored, since it would refuse that one too.
    if (insertFails)
        QVERIFY(
            runSql("CREATE TRIGGER refuse BEFORE INSERT ON docs BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    // A separate parent tells the two windows apart: the name dialog belongs to the new-document
    // dialog itself, the review to that dialog's parent.
    QWidget parent;
    NewDocDlg dialog(&parent);
    chooseType(&dialog, types.all);
    child<QLineEdit>(&dialog, "lnameEdit")->setText(QStringLiteral("Иванов"));
    child<QLineEdit>(&dialog, "seriesEdit")->setText(QStringLiteral("АБ"));
    child<QLineEdit>(&dialog, "numberEdit")->setText(QStringLiteral("123"));
    child<QCheckBox>(&dialog, "duplicateCheck")->setChecked(true);
    child<QLineEdit>(&dialog, "groupEdit")->setText(QStringLiteral("11А"));
    child<QDateEdit>(&dialog, "issueDateEdit")->setDate(QDate(2024, 6, 1));
    child<QDateEdit>(&dialog, "birthDateEdit")->setDate(QDate(2006, 2, 3));
    fillFields(child<QTableWidget>(&dialog, "contentTable"));

    ModalDriver driver;
    QString nameTitle;
    QWidget *nameParent = nullptr;
    driver.expect<TextValDialog>([&](TextValDialog *d) {
        nameTitle = d->windowTitle();
        nameParent = d->parentWidget();
        child<QLineEdit>(d, "valueEdit")->setText(name);
        child<QDialogButtonBox>(d, "buttonBox")
            ->button(nameAccepted ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)
            ->click();
    });
    QStringList review;
    QWidget *reviewParent = nullptr;
    // A review that is expected but never opens would leave allHandled() false, so it is
    // registered only when the name is accepted.
    if (nameAccepted) {
        driver.expect<DocDialog>([&](DocDialog *d) {
            reviewParent = d->parentWidget();
            review << child<QLineEdit>(d, "lnameEdit")->text() << child<QLineEdit>(d, "seriesEdit")->text()
                   << child<QLineEdit>(d, "numberEdit")->text()
                   << QString::number(child<QCheckBox>(d, "duplicateCheck")->isChecked())
                   << child<QLineEdit>(d, "groupEdit")->text()
                   << child<QComboBox>(d, "docTypeCmb")->currentData().toString()
                   << shownDate(d, "issueDateEdit") << shownDate(d, "birthDateEdit")
                   << shownDate(d, "editDateEdit") << cellText(d, "#A_ORDER");
            // A name typed during the review gives the reopened window something to prove that the
            // entries were kept.
            if (insertFails)
                child<QLineEdit>(d, "lnameEdit")->setText(QStringLiteral("Просмотрен"));
            if (reviewAccepted)
                child<QPushButton>(d, "saveButton")->click();
            else
                child<QToolButton>(d, "closeButton")->click();
        });
    }
    // A refused template is told, and the review comes back with what was typed in it.
    QString title, text;
    QStringList reopened;
    if (insertFails) {
        driver.expectMessageBox(&title, &text);
        // The second DocDialog expectation stands for the reopened review. It is closed without
        // saving, because another attempt would meet the same trigger.
        driver.expect<DocDialog>([&](DocDialog *d) {
            reopened << child<QLineEdit>(d, "lnameEdit")->text() << child<QLineEdit>(d, "groupEdit")->text();
            child<QToolButton>(d, "closeButton")->click();
        });
    }
    LogCapture log;
    // The click returns after the scripted windows have closed, so all collected values can be
    // compared right below.
    child<QToolButton>(&dialog, "addTemplateBtn")->click();
    QVERIFY(driver.allHandled());
    QVERIFY(driver.unexpected().isEmpty());
    QCOMPARE(nameTitle, QStringLiteral("Введите название шаблона:"));
    QCOMPARE(nameParent, &dialog);
    if (nameAccepted) {
        QCOMPARE(reviewParent, &parent);
        // Names, series, number and the duplicate mark are not passed to the review.
        QCOMPARE(review,
            (QStringList { "", "", "", "0", "11А", QString::number(types.all), "01-06-2024", "03-02-2006",
                shownToday(), "№ 12-у" }));
    }

    auto *list = child<QListWidget>(&dialog, "templatesList");
    QStringList expectedList { QStringLiteral("Старый#") + QString::number(before) };
    // A cancelled or refused template leaves only the old one in the table.
    QCOMPARE(countRows("docs", "TEMPLATE = 1"), stored ? 2 : 1);
    if (stored) {
        // The old template was the last row inserted, so SQLite gives the new one the next ID: 1
        // is followed by 2.
        const int id = before + 1;
        expectedList << name + QLatin1Char('#') + QString::number(id);
        const QVariantMap row = storedRow(id);
        const QStringList columns { "BLANK_SER", "BLANK_NO", "FNAME", "LNAME", "MNAME", "BIRTH_DATE",
            "DOC_TYPE", "DOC_GROUP", "ISSUE_DATE", "EDIT_DATE", "DUPLICATE", "TEMPLATE", "TEMPLATE_NAME" };
        QStringList values;
        for (const QString &column : columns)
            values << row.value(column).toString();
        // Surname, series and number were typed and the duplicate mark was set in the dialog, yet
        // they are stored empty and as 0, because the review did not receive them. The edit date
        // is the day of saving.
        QCOMPARE(values,
            (QStringList { "", "", "", "", "", "2006-02-03", QString::number(types.all), "11А", "2024-06-01",
                today(), "0", "1", name }));
        // The content is compared as text, so its indentation has to match as well as its values.
        QCOMPARE(row.value("CONTENT").toString(), indented(filledContent(types.list)));
        QCOMPARE(row.value("types").toString(), columnTypes);
    }
    QCOMPARE(listTexts(list), expectedList);
    if (insertFails) {
        const QStringList lines = log.lines();
        // A failed insert leaves three lines in a row: this heading, the driver's error and the
        // statement. indexOf() compares whole lines, so the trailing space in the heading counts.
        const int at = lines.indexOf(QStringLiteral("error insert into docs "));
        // Checks the range first, so the two at() calls below cannot run past the end of the log.
        QVERIFY2(at >= 0 && at + 2 < lines.size(), qPrintable(lines.join('\n')));
        QVERIFY(lines.at(at + 1).contains(QStringLiteral("refused")));
        QVERIFY(lines.at(at + 2).startsWith(QStringLiteral("INSERT INTO docs")));
        QCOMPARE(title, QStringLiteral("Ошибка"));
        // The message to the user repeats the driver's error exactly as it was logged.
        QCOMPARE(text, QStringLiteral("Документ не сохранён:\n") + lines.at(at + 1));
        QCOMPARE(reopened, (QStringList { "Просмотрен", "11А" }));
    }
    // The dialog's own inputs stay as they were.
    QCOMPARE(child<QLineEdit>(&dialog, "lnameEdit")->text(), QStringLiteral("Иванов"));
    QCOMPARE(shownDate(&dialog, "issueDateEdit"), QStringLiteral("01-06-2024"));
}

void DocDialogsTest::createFromTemplate()
{
    // An ordinary document, with TEMPLATE 0, has to stay out of the templates list.
    insertDoc({ { "TEMPLATE", 0 }, { "LNAME", "Выданный" } });
    const int id = insertTemplate(QStringLiteral("Аттестат 9Б"), types.all, filledContent(types.list));
    // Stored with the flag 2 and still expected in the list, so a TEMPLATE value of 1 is not the
    // only one that counts.
    const int other = insertTemplate(QStringLiteral("Второй вид"), types.other, {}, 2);
    NewDocDlg dialog;
    auto *list = child<QListWidget>(&dialog, "templatesList");
    QCOMPARE(listTexts(list),
        (QStringList { QStringLiteral("Аттестат 9Б#") + QString::number(id),
            QStringLiteral("Второй вид#") + QString::number(other) }));

    // With no template chosen the button does nothing.
    child<QToolButton>(&dialog, "createFromBtn")->click();
    QCOMPARE(child<QComboBox>(&dialog, "docTypeCmb")->currentIndex(), -1);

    // Surname, series and number are typed before the template is applied, to show that applying
    // it leaves them alone.
    child<QLineEdit>(&dialog, "lnameEdit")->setText(QStringLiteral("Петров"));
    child<QLineEdit>(&dialog, "seriesEdit")->setText(QStringLiteral("НН"));
    child<QLineEdit>(&dialog, "numberEdit")->setText(QStringLiteral("1"));
    child<QTabWidget>(&dialog, "newDocTab")->setCurrentIndex(1);
    list->setCurrentRow(0);
    child<QToolButton>(&dialog, "createFromBtn")->click();

    // Applying a template leads back to the first tab, where the document is completed, and
    // chooses the template's type just as the operator would.
    QCOMPARE(child<QTabWidget>(&dialog, "newDocTab")->currentIndex(), 0);
    QCOMPARE(child<QComboBox>(&dialog, "docTypeCmb")->currentData(), QVariant(types.all));
    QVERIFY(child<QFrame>(&dialog, "mainFrame")->isEnabled());
    QVERIFY(child<QPushButton>(&dialog, "saveButton")->isEnabled());
    // Group, issue date and duplicate mark come from the template: its "2023-05-25" is displayed
    // as "25-05-2023".
    QCOMPARE(child<QLineEdit>(&dialog, "groupEdit")->text(), QStringLiteral("9Б"));
    QCOMPARE(shownDate(&dialog, "issueDateEdit"), QStringLiteral("25-05-2023"));
    // The template row holds 1990-01-01 as birth date and 2000-01-01 as edit date. Neither is
    // used; both fields show the defaults of a newly chosen type.
    QCOMPARE(shownDate(&dialog, "birthDateEdit"), shownToday(20));
    QCOMPARE(shownDate(&dialog, "editDateEdit"), shownToday());
    QVERIFY(child<QCheckBox>(&dialog, "duplicateCheck")->isChecked());
    QCOMPARE(cellText(&dialog, "#A_ORDER"), QStringLiteral("№ 12-у"));

    ModalDriver driver;
    driver.expect<NewDocDlg>([](NewDocDlg *d) { child<QPushButton>(d, "saveButton")->click(); });
    QCOMPARE(dialog.exec(), 1);
    const QStringList got { dialog.fName(), dialog.lName(), dialog.mName(), dialog.blankSer(),
        dialog.blankNo(), QString::number(dialog.docType()), dialog.docGroup(), dialog.issueDate(),
        QString::number(dialog.duplicate()) };
    // The template's names, series "XX" and number "999" do not appear: typed values remain, and
    // the first and middle names stay empty.
    QCOMPARE(got,
        (QStringList { "", "Петров", "", "НН", "1", QString::number(types.all), "9Б", "2023-05-25", "1" }));
    QCOMPARE(dialog.docContent(), filledContent(types.list));
}

// selected is a row number, -1 for no current row, or -2 for a row that is current but not
// selected. left lists the names expected afterwards, both on screen and in the table.
void DocDialogsTest::deleteTemplate_data()
{
    QTest::addColumn<int>("selected");
    QTest::addColumn<int>("clicks");
    QTest::addColumn<bool>("fails");
    QTest::addColumn<QStringList>("left");
    QTest::newRow("none selected") << -1 << 1 << false << QStringList { "Первый", "Второй", "Третий" };
    // Focus moved into the list makes its first item current without selecting it.
    QTest::newRow("current but not selected")
        << -2 << 2 << false << QStringList { "Первый", "Второй", "Третий" };
    QTest::newRow("second, without a question") << 1 << 1 << false << QStringList { "Первый", "Третий" };
    QTest::newRow("delete fails") << 0 << 1 << true << QStringList { "Первый", "Второй", "Третий" };
}

// Deletes through the button and then compares the list widget with the database, so neither may
// change without the other.
void DocDialogsTest::deleteTemplate()
{
    QFETCH(int, selected);
    QFETCH(int, clicks);
    QFETCH(bool, fails);
    QFETCH(QStringList, left);
    insertTemplate(QStringLiteral("Первый"), types.all, {});
    insertTemplate(QStringLiteral("Второй"), types.all, {});
    insertTemplate(QStringLiteral("Третий"), types.all, {});
    // The trigger refuses the deletion but leaves the rows readable, so the failure can be
    // compared with an unchanged table.
    if (fails)
        QVERIFY(runSql("CREATE TRIGGER keep BEFORE DELETE ON docs BEGIN SELECT RAISE(ABORT, 'kept'); END;"));
    NewDocDlg dialog;
    auto *list = child<QListWidget>(&dialog, "templatesList");
    // NoUpdate moves the current row without touching the selection. Two clicks follow in this
    // case, so a first click that selected the row would let the second delete it.
    if (selected == -2)
        list->setCurrentRow(0, QItemSelectionModel::NoUpdate);
    else
        list->setCurrentRow(selected);
    ModalDriver driver;
    QString title, text;
    // A message is expected only when deletion fails. In the other rows unexpected() has to stay
    // empty, which also shows that deleting asks no question.
    if (fails)
        driver.expectMessageBox(&title, &text);
    LogCapture log;
    for (int i = 0; i < clicks; ++i)
        child<QToolButton>(&dialog, "deleteTemplateBtn")->click();
    QVERIFY(driver.allHandled());
    QVERIFY(driver.unexpected().isEmpty());
    QStringList shown, stored;
    for (int i = 0; i < list->count(); ++i)
        shown << list->item(i)->text();
    // Ordered by ID, which is the order of insertion and the order expected in the list.
    QSqlQuery query(QStringLiteral("SELECT TEMPLATE_NAME FROM docs ORDER BY ID"));
    while (query.next())
        stored << query.value(0).toString();
    QCOMPARE(shown, left);
    QCOMPARE(stored, left);
    if (fails) {
        const QStringList lines = log.lines();
        // A failed deletion logs two lines, this heading and the driver's error, and the message
        // box repeats the second one.
        const int at = lines.indexOf(QStringLiteral("error delete from docs"));
        QVERIFY2(at >= 0 && at + 1 < lines.size(), qPrintable(lines.join('\n')));
        QVERIFY(lines.at(at + 1).contains(QStringLiteral("kept")));
        QCOMPARE(title, QStringLiteral("Ошибка"));
        QCOMPARE(text, QStringLiteral("Документ не удалён:\n") + lines.at(at + 1));
    }
}

// Renaming the table makes the templates query fail while the dialog is being built. The dialog
// still has to open, with an empty list and a log entry but no message box.
void DocDialogsTest::templateListFailsQuietly()
{
    QVERIFY(runSql("ALTER TABLE docs RENAME TO docs_gone;"));
    // Both helpers exist before the dialog, because the query runs during its construction.
    LogCapture log;
    ModalDriver driver;
    NewDocDlg dialog;
    QCOMPARE(child<QListWidget>(&dialog, "templatesList")->count(), 0);
    const QStringList lines = log.lines();
    const int at = lines.indexOf(QStringLiteral("Unable to execute select query"));
    QVERIFY2(at >= 0 && at + 1 < lines.size(), qPrintable(lines.join('\n')));
    QVERIFY(lines.at(at + 1).contains(QStringLiteral("no such table")));
    QVERIFY(driver.unexpected().isEmpty());
}

// Calling the slot by name, not through a button's signal, leaves it without a sender. It has to
// log the failed cast and open no window. invokeMethod() returns false if no such slot can be
// called, so a renamed slot fails the first check.
void DocDialogsTest::tableEditCastError()
{
    NewDocDlg dialog;
    ModalDriver driver;
    LogCapture log;
    QVERIFY(QMetaObject::invokeMethod(&dialog, "onTableEdit"));
    QVERIFY(log.contains(QStringLiteral("cast error in NewDocDlg::onTableEdit()")));
    QVERIFY(driver.unexpected().isEmpty());
}

QTEST_MAIN(DocDialogsTest)
#include "tst_docdialogs.moc"
