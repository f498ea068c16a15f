#pragma once
// The layout designer: places the text, QR and table items of one blank on a picture of the sheet
// and saves them into the blank's CONTENT.

#include "model/blanklayout.h"

#include <QFont>
#include <QJsonObject>
#include <QMainWindow>

class QGraphicsItem;
class QGraphicsScene;
class QTreeWidgetItem;
class ResizableRectItem;
class ResizeLimits;
class TavrilView;

namespace Ui {
class BlankWindow;
}

class BlankWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit BlankWindow(QWidget *parent = nullptr);
    ~BlankWindow() override;

    void loadBlank();
    void loadFieldTree();

signals:
    // The window has been closed, by its buttons or its own close control.
    void closed();

private slots:
    void addTextItem();
    void addQRItem();
    void addTableItem();
    void treeItemDblClick(QTreeWidgetItem *item);
    void sceneSelectionChanged();
    void on_buttonAccept_clicked();
    void on_buttonReject_clicked();
    void itemPropertyChanged();
    void itemValueChanged(int row, int col);
    void invalidateCurrentItem();
    void tableEdit();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void addItemAtRandomPoint(const QString &value, BlankItemType type);
    void createItem(const QRectF &rect, const QString &value, BlankItemType type);
    // A field for the layout item, placed and sized as the item says, on the scene.
    ResizableRectItem *addField(const QJsonObject &item);
    void addItemFromJson(const QJsonObject &item);
    bool saveLayout();
    bool itemToJson(QGraphicsItem *item, QJsonObject &object) const;
    static QPoint alignChild(const QRectF &field, const QRectF &content, int hAlign, int vAlign);
    QGraphicsItem *currentField() const;
    void layOutContent(QGraphicsItem *field, const QJsonObject &item);

    Ui::BlankWindow *ui;
    QFont defaultFont;
    QGraphicsScene *scene;
    TavrilView *view;

public:
    // Set by the opener before loadBlank.
    int blankId = 0;

private:
    ResizeLimits *limits;
    // The sheet in scene pixels, as loadBlank drew it.
    QSizeF pageSize;
    bool propertiesLive = true;
    // Only a layout that was read may be replaced: saving over an unread one would drop
    // every stored item the operator never saw.
    bool blankRead = false;
};
