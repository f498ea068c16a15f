/*
 * Edits the fields of one blank layout and hands them back as plain values, without touching the
 * database. The caller fills the widgets through the setters, runs the dialog and, once it is
 * accepted, reads the getters; the widgets are the sole store in between. Paper formats and forms
 * keep their code or ID as item data, so their getters return that and not the visible text.
 */
#include "layouts/blankformatdialog.h"

#include "app/helpers.h"
#include "model/programfolder.h"
#include "ui_blankformatdialog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>

namespace {

// The stored form of a picked picture: relative to the program folder with "/" separators, climbing
// out of it with ".." when the picture lies elsewhere, so that appPath finds it again.
QString programRelativePath(const QString &path)
{
    // With the program in /opt/app, /opt/app/blanks/a.png becomes "blanks/a.png" and
    // /opt/pics/a.png becomes "../pics/a.png". A picture on another Windows drive has no relative
    // form and keeps its absolute path.
    return QDir(QCoreApplication::applicationDirPath()).relativeFilePath(path);
}

} // namespace

// The codes are the values stored with a blank. A new format needs a case here and an
// addPaperFormat call in the constructor.
QString paperFormatName(int code)
{
    switch (code) {
    case 0:
        return QStringLiteral("A4");
    case 1:
        return QStringLiteral("A5");
    case 42:
        return QStringLiteral("CustomMM");
    default:
        return QStringLiteral("Unknown");
    }
}

BlankFormatDialog::BlankFormatDialog(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::BlankFormatDialog)
{
    ui->setupUi(this);
    setWindowTitle(QStringLiteral("Добавление бланка"));
    setStyleSheet(windowStyleSheet(styleSheet()));
    // Entries from the form file would lack a code, so the list is built anew. The first one
    // added, 42, becomes the preselected format.
    ui->formatCombo->clear();
    addPaperFormat(42);
    addPaperFormat(0);
    addPaperFormat(1);
    setFontFamily(QStringLiteral("Times New Roman"));
}

BlankFormatDialog::~BlankFormatDialog()
{
    delete ui;
}

void BlankFormatDialog::addPaperFormat(int code)
{
    ui->formatCombo->addItem(paperFormatName(code), code);
}

// Also switches the title from adding to editing, so it is called for an existing blank alone.
void BlankFormatDialog::setBlankName(const QString &name)
{
    setWindowTitle(QStringLiteral("Редактирование бланка: ") + name);
    ui->blankNameEdit->setText(name);
}

// Appends to the entries already there, so a second call would list the forms twice. ids.value(i)
// gives an invalid ID where ids is shorter than names.
void BlankFormatDialog::setForms(const QStringList &names, const QVariantList &ids)
{
    for (int i = 0; i < names.size(); ++i)
        ui->comboBoxForm->addItem(names.at(i), ids.value(i));
}

void BlankFormatDialog::setFormId(const QVariant &id)
{
    // An unknown ID gives index -1, which clears the choice; formId() then returns an invalid
    // value.
    ui->comboBoxForm->setCurrentIndex(ui->comboBoxForm->findData(id));
}

void BlankFormatDialog::setPaperFormat(int code)
{
    ui->formatCombo->setCurrentIndex(ui->formatCombo->findData(code));
}

// Takes the codes orientation() returns: 0 landscape, 1 portrait. Another value leaves the buttons
// as they are.
void BlankFormatDialog::setOrientation(int orientation)
{
    if (orientation == 0)
        ui->landscapeButton->setChecked(true);
    else if (orientation == 1)
        ui->portraitButton->setChecked(true);
}

void BlankFormatDialog::setPages(int pages)
{
    // The page count is matched by its text, 2 as "2"; a count the list lacks leaves the current
    // choice.
    const int index = ui->pagesCombo->findText(QString::number(pages));
    if (index >= 0)
        ui->pagesCombo->setCurrentIndex(index);
}

void BlankFormatDialog::setFontFamily(const QString &family)
{
    ui->fontComboBox->setCurrentFont(QFont(family));
    // A family this machine lacks would show as its substitute; the blank keeps the name it was given.
    ui->fontComboBox->setEditText(family);
}

void BlankFormatDialog::setFontSize(int size)
{
    ui->spinBoxFontSize->setValue(size);
}

void BlankFormatDialog::setBackgroundImage(const QString &path)
{
    ui->lineEditBG->setText(path);
}

void BlankFormatDialog::setSize(int width, int height)
{
    ui->widthSpin->setValue(width);
    ui->heigthSpin->setValue(height);
}

void BlankFormatDialog::setOffset(int x, int y)
{
    ui->spinBoxOffsetX->setValue(x);
    ui->spinBoxOffsetY->setValue(y);
}

QString BlankFormatDialog::blankName() const
{
    return ui->blankNameEdit->text();
}

QVariant BlankFormatDialog::formId() const
{
    return ui->comboBoxForm->currentData();
}

int BlankFormatDialog::paperFormat() const
{
    return ui->formatCombo->currentData().toInt();
}

int BlankFormatDialog::orientation() const
{
    return ui->landscapeButton->isChecked() ? 0 : 1;
}

int BlankFormatDialog::pages() const
{
    return ui->pagesCombo->currentText().toInt();
}

QString BlankFormatDialog::fontFamily() const
{
    // Reads the edit text and not currentFont(), so a family missing on this machine keeps its
    // name.
    return ui->fontComboBox->currentText();
}

int BlankFormatDialog::fontSize() const
{
    return ui->spinBoxFontSize->value();
}

QString BlankFormatDialog::backgroundImage() const
{
    return ui->lineEditBG->text();
}

int BlankFormatDialog::sizeWidth() const
{
    return ui->widthSpin->value();
}

int BlankFormatDialog::sizeHeight() const
{
    return ui->heigthSpin->value();
}

int BlankFormatDialog::offsetX() const
{
    return ui->spinBoxOffsetX->value();
}

int BlankFormatDialog::offsetY() const
{
    return ui->spinBoxOffsetY->value();
}

void BlankFormatDialog::on_buttonSelectBGImg_clicked()
{
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Фоновое изображение"),
        appPath(QStringLiteral("blanks")), QStringLiteral("Image Files (*.png *.jpg *.bmp)"));
    // Cancelling keeps the path already entered.
    if (path.isEmpty())
        return;
    ui->lineEditBG->setText(programRelativePath(path));
}
