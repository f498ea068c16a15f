// The long-text dialog and the one-line name dialog.

#include "app/globals.h"
#include "app/helpers.h"
#include "childwidget.h"
#include "register/textmemodialog.h"
#include "register/textvaldialog.h"
#include "testsupport.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>

using namespace testsupport;

// Checks both dialogs in two ways: by their widgets right after construction, and by running exec
// while a ModalDriver acts as the user. The memo tests send a text through setMemoText and
// memoText and compare what the editor made of it; the value tests type into the line edit and
// press one of the two buttons. The base style is loaded once for all tests, because the value
// dialog's sheet is compared with it.
class TextDialogsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(loadBaseStyle()); }

    void memoConstruction();
    void memoRoundTrip_data();
    void memoRoundTrip();
    void memoReadOnly();
    void valueConstruction();
    void valueDialog_data();
    void valueDialog();
};

void TextDialogsTest::memoConstruction()
{
    QWidget parent;
    // The parent carries a sheet so that the check below can tell that the dialog did not copy it.
    parent.setStyleSheet(windowStyleSheet(QString()));
    TextMemoDialog dialog(&parent);
    QCOMPARE(dialog.objectName(), QStringLiteral("TextMemoDialog"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Dialog"));
    QCOMPARE(dialog.size(), QSize(419, 334));
    // No sheet of its own: the parent's rules apply.
    QVERIFY(dialog.styleSheet().isEmpty());
    auto *accept = child<QPushButton>(&dialog, "buttonAccept");
    QCOMPARE(accept->text(), QString::fromUtf8("\xD0\x9E\xD0\x9A")); // Cyrillic "ОК"
    QCOMPARE(accept->property("btnRole1").toString(), QStringLiteral("accept"));
    QCOMPARE(child<QPushButton>(&dialog, "buttonReject")->text(), QStringLiteral("Отмена"));
    QCOMPARE(child<QPushButton>(&dialog, "buttonReject")->property("btnRole1").toString(),
        QStringLiteral("reject"));
    QCOMPARE(accept->focusPolicy(), Qt::ClickFocus);
}

void TextDialogsTest::memoRoundTrip_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("back");
    QTest::newRow("empty") << ""
                           << "";
    // Empty lines and the final line break must come back too; nothing is trimmed.
    QTest::newRow("line breaks kept") << "первая\n\nтретья\n"
                                      << "первая\n\nтретья\n";
    QTest::newRow("CR LF becomes LF") << "a\r\nb\r\n"
                                      << "a\nb\n";
    // QTextEdit gives its plain text with ordinary spaces in place of U+00A0, so the character is
    // lost even when nobody edits the text.
    QTest::newRow("no-break space becomes space") << QStringLiteral("№\u00A012") << "№ 12";
    // If the text were loaded as HTML, the tags would vanish and &amp; would turn into a single &.
    QTest::newRow("markup stays text") << "<b>жирный</b> &amp;"
                                       << "<b>жирный</b> &amp;";
}

void TextDialogsTest::memoRoundTrip()
{
    QFETCH(QString, text);
    QFETCH(QString, back);
    TextMemoDialog dialog;
    dialog.setMemoText(text);
    ModalDriver driver;
    QString shown;
    // The handler is set before exec, which blocks until the dialog closes. It only records the
    // shown text, as a failing QCOMPARE inside the lambda would leave the lambda and not the test.
    driver.expect<TextMemoDialog>([&](TextMemoDialog *d) {
        shown = child<QTextEdit>(d, "textEdit")->toPlainText();
        child<QPushButton>(d, "buttonAccept")->click();
    });
    QCOMPARE(dialog.exec(), int(QDialog::Accepted));
    QVERIFY(driver.allHandled());
    // The text is already normalised when shown, so accepting an unedited memo changes nothing
    // further.
    QCOMPARE(shown, back);
    QCOMPARE(dialog.memoText(), back);
    // A second text replaces the first.
    dialog.setMemoText(QStringLiteral("другой"));
    QCOMPARE(dialog.memoText(), QStringLiteral("другой"));
}

void TextDialogsTest::memoReadOnly()
{
    TextMemoDialog dialog;
    dialog.setMemoText(QStringLiteral("только чтение"));
    dialog.setReadOnly(true);
    QVERIFY(child<QTextEdit>(&dialog, "textEdit")->isReadOnly());
    // Unlike the table editor, this dialog keeps its accept button in read-only mode.
    QVERIFY(!child<QPushButton>(&dialog, "buttonAccept")->isHidden());
    // Keys sent to the editor must have no effect, which checks more than the flag alone.
    QTest::keyClicks(child<QTextEdit>(&dialog, "textEdit"), QStringLiteral("xyz"));
    QCOMPARE(dialog.memoText(), QStringLiteral("только чтение"));
    // The mode can be switched back on the same dialog.
    dialog.setReadOnly(false);
    QVERIFY(!child<QTextEdit>(&dialog, "textEdit")->isReadOnly());
}

void TextDialogsTest::valueConstruction()
{
    TextValDialog dialog;
    QCOMPARE(dialog.objectName(), QStringLiteral("TextValDialog"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Dialog"));
    QCOMPARE(dialog.size(), QSize(401, 121));
    QVERIFY(!baseStyleSheet.isEmpty());
    QVERIFY(dialog.styleSheet().startsWith(baseStyleSheet + QStringLiteral("\r\n")));
    QVERIFY(child<QLineEdit>(&dialog, "valueEdit")->text().isEmpty());
    auto *box = child<QDialogButtonBox>(&dialog, "buttonBox");
    QCOMPARE(box->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QCOMPARE(box->orientation(), Qt::Horizontal);
    QVERIFY(dialog.value().isEmpty());
}

void TextDialogsTest::valueDialog_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("accept");
    QTest::addColumn<QString>("value");
    QTest::newRow("accepted") << "Выпуск 2024" << true << "Выпуск 2024";
    // The text is handed over exactly as typed, so a caller that needs a real name has to trim and
    // check it.
    QTest::newRow("spaces only, not trimmed") << "   " << true << "   ";
    QTest::newRow("empty accepted") << "" << true << "";
    // The line edit holds "Выпуск", yet value() stays empty: the text is taken over only when the
    // dialog is accepted.
    QTest::newRow("cancelled") << "Выпуск" << false << "";
}

void TextDialogsTest::valueDialog()
{
    QFETCH(QString, typed);
    QFETCH(bool, accept);
    QFETCH(QString, value);
    TextValDialog dialog;
    // The dialog's own title is just "Dialog", so the caller sets the prompt; the handler checks
    // that it is still there while the dialog runs.
    dialog.setWindowTitle(QStringLiteral("Введите название шаблона:"));
    ModalDriver driver;
    QString title;
    driver.expect<TextValDialog>([&](TextValDialog *d) {
        title = d->windowTitle();
        child<QLineEdit>(d, "valueEdit")->setText(typed);
        auto *box = child<QDialogButtonBox>(d, "buttonBox");
        // One handler serves both outcomes: the accept flag chooses the button here and the
        // expected exec result below.
        box->button(accept ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
    });
    QCOMPARE(dialog.exec(), int(accept ? QDialog::Accepted : QDialog::Rejected));
    QVERIFY(driver.allHandled());
    QCOMPARE(title, QStringLiteral("Введите название шаблона:"));
    QCOMPARE(dialog.value(), value);
}

QTEST_MAIN(TextDialogsTest)
#include "tst_textdialogs.moc"
