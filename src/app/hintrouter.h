#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QAction;
class QMenu;
class QMenuBar;
class QWidget;

// The application's hint text: the status part of the hint of the control
// under the pointer (a control without a hint passes on to its parents), or of
// the highlighted menu item. `hintChanged` comes only when the text changes.
class HintRouter : public QObject {
    Q_OBJECT
public:
    explicit HintRouter(QObject *parent = nullptr);
    ~HintRouter() override;

    // The hint of a control: "tooltip|status". Sets the control's tooltip too.
    static void setHint(QWidget *widget, const QString &hint);
    static void setHint(QAction *action, const QString &hint);
    // Text after the first "|", or the whole hint when it has none.
    static QString statusPart(const QString &hint);

    void watchMenuBar(QMenuBar *bar);

signals:
    void hintChanged(const QString &text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setText(const QString &text);
    void recompute();
    void watchMenu(QMenu *menu);

    QPointer<QWidget> m_current; // the innermost widget the pointer is over
    bool m_inMenu = false;
    QString m_text;
};
