#pragma once
// Edits the record fields of one blank; the blank list fills it and reads it back.

#include <QDialog>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

namespace Ui {
class BlankFormatDialog;
}

// The name of a paper format code: 0 "A4", 1 "A5", 42 "CustomMM", any other "Unknown".
QString paperFormatName(int code);

class BlankFormatDialog : public QDialog
{
    Q_OBJECT

public:
    explicit BlankFormatDialog(QWidget *parent = nullptr);
    ~BlankFormatDialog() override;

    void setBlankName(const QString &name);
    void setForms(const QStringList &names, const QVariantList &ids);
    void setFormId(const QVariant &id);
    void setPaperFormat(int code);
    void setOrientation(int orientation);
    void setPages(int pages);
    void setFontFamily(const QString &family);
    void setFontSize(int size);
    void setBackgroundImage(const QString &path);
    void setSize(int width, int height);
    void setOffset(int x, int y);

    QString blankName() const;
    QVariant formId() const;
    int paperFormat() const;
    int orientation() const;
    int pages() const;
    QString fontFamily() const;
    int fontSize() const;
    QString backgroundImage() const;
    int sizeWidth() const;
    int sizeHeight() const;
    int offsetX() const;
    int offsetY() const;

private slots:
    void on_buttonSelectBGImg_clicked();

private:
    void addPaperFormat(int code);

    Ui::BlankFormatDialog *ui;
};
