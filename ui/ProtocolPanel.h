#pragma once
// The page of the main window's "Protokoll" tab: the list of the protocols
// of past runs (lvProtocol), newest last, with commands to open and print
// the selected one. Enter or a double click opens it in a read-only view.

#include <QWidget>

class ProtocolListModel;
class QPushButton;
class QSortFilterProxyModel;
class QTreeView;

class ProtocolPanel : public QWidget {
    Q_OBJECT
public:
    explicit ProtocolPanel(QWidget* parent = nullptr);

    // Reads the index again, selects the newest protocol and scrolls to it.
    // folder "" is the protocol folder of the settings.
    void reload(const QString& folder = {});

    // The protocol file of the current row; "" with none.
    QString selectedProtocol() const;
    // Opens it in a new frmProtocolView (returned; null with no selection).
    QWidget* openSelected();
    // Prints it (print dialog; see PrintProtocolWithDialog).
    void printSelected();
    // Hands it to the system's program for text files.
    void openSelectedExternally();

    QTreeView* list() const { return lvProtocol_; }
    ProtocolListModel* model() const { return model_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateButtons();
    void showContextMenu(const QPoint& at);
    void fitColumns();

    ProtocolListModel* model_ = nullptr;
    QSortFilterProxyModel* proxy_ = nullptr;
    QTreeView* lvProtocol_ = nullptr;
    QPushButton* cmdOpen_ = nullptr;
    QPushButton* cmdPrint_ = nullptr;
};
