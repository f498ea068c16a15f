#pragma once
// Shows one document filled into one blank layout of its type and prints it onto a single sheet.

#include <QDialog>
#include <QFont>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QVariant>

namespace Ui {
class PrinPreviewDialog;
}
class QGraphicsPixmapItem;
class QGraphicsScene;
class QPrinter;

class PrinPreviewDialog : public QDialog
{
    Q_OBJECT

public:
    // A blank layout as the blank combo lists it: its name and its ID.
    using BlankEntry = QPair<QString, QVariant>;

    explicit PrinPreviewDialog(const QVariant &documentId, QWidget *parent = nullptr);
    ~PrinPreviewDialog() override;

    // Without a blank layout for the document's type: says so and returns 0 unshown.
    int exec() override;

    QList<BlankEntry> blanksForDocument(const QVariant &documentId) const;
    static QList<BlankEntry> blanksForForm(const QVariant &formId);
    // Rebuilds the scene from scratch; false when the document or the blank cannot be read.
    bool renderBlank(QGraphicsScene *target, const QVariant &documentId, const QVariant &blankId);
    void addBlankField(const QJsonObject &item);
    // False without a scene, and when the page could not be printed (the operator is told why).
    bool printScene(QPrinter *printer);

private slots:
    void on_buttonPrint_clicked();
    void on_buttonReject_clicked();
    void on_comboBoxBlank_currentIndexChanged(int index);

private:
    Ui::PrinPreviewDialog *ui;
    QVariant documentId;
    QJsonObject docValues;
    QJsonObject content;
    QGraphicsScene *scene = nullptr;
    // The scene the current rendering fills; the fields go onto it.
    QGraphicsScene *renderTarget = nullptr;
    QGraphicsPixmapItem *backgroundItem = nullptr;
    QFont blankFont;
    qreal blankWidth = 0;
    qreal blankHeight = 0;
    int orientation = 0;
    int paperFormat = 0;
    int offsetX = 0;
    int offsetY = 0;
};
