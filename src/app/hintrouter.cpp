/*
 * Watches every Enter and Leave in the application to know the innermost control under the
 * pointer, and turns that control's stored hint into one current text. Hints live as a dynamic
 * property on the widget or action, so no table has to be kept in step. While a menu is open its
 * highlighted item supplies the text instead, and closing it returns to the control under the
 * pointer.
 */
#include "hintrouter.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>

namespace {
const char *const kHintProperty = "sealdayHint";

bool isMenuOrTip(const QWidget *w) {
    const QWidget *window = w->window();
    return qobject_cast<const QMenu *>(window) || window->windowType() == Qt::ToolTip;
}
} // namespace

HintRouter::HintRouter(QObject *parent) : QObject(parent) { qApp->installEventFilter(this); }

HintRouter::~HintRouter() {
    // The application object may already be gone, and then there is no filter left to remove.
    if (qApp)
        qApp->removeEventFilter(this);
}

void HintRouter::setHint(QWidget *widget, const QString &hint) {
    widget->setProperty(kHintProperty, hint);
    const qsizetype bar = hint.indexOf(QLatin1Char('|'));
    widget->setToolTip(bar < 0 ? hint : hint.left(bar));
}

void HintRouter::setHint(QAction *action, const QString &hint) { action->setProperty(kHintProperty, hint); }

QString HintRouter::statusPart(const QString &hint) {
    const qsizetype bar = hint.indexOf(QLatin1Char('|'));
    return bar < 0 ? hint : hint.mid(bar + 1);
}

void HintRouter::setText(const QString &text) {
    if (text == m_text)
        return;
    m_text = text;
    emit hintChanged(m_text);
}

void HintRouter::recompute() {
    for (QWidget *w = m_current; w; w = w->parentWidget()) {
        const QString hint = w->property(kHintProperty).toString();
        if (!hint.isEmpty()) {
            setText(statusPart(hint));
            return;
        }
        if (w->isWindow())
            break;
    }
    setText(QString());
}

void HintRouter::watchMenu(QMenu *menu) {
    connect(menu, &QMenu::hovered, this, [this](QAction *action) {
        m_inMenu = true;
        setText(statusPart(action->property(kHintProperty).toString()));
    });
    connect(menu, &QMenu::aboutToHide, this, [this] {
        // The flag goes down first, then the text returns to whatever control the pointer is over
        // by now.
        m_inMenu = false;
        recompute();
    });
}

void HintRouter::watchMenuBar(QMenuBar *bar) {
    // A menu opened from the bar reports its items through the bar too, right
    // after the menu itself: show the item's hint; menu titles have none.
    connect(bar, &QMenuBar::hovered, this, [this](QAction *action) {
        setText(statusPart(action->property(kHintProperty).toString()));
    });
    for (QAction *title : bar->actions()) {
        if (QMenu *menu = title->menu())
            watchMenu(menu);
    }
}

bool HintRouter::eventFilter(QObject *watched, QEvent *event) {
    const QEvent::Type type = event->type();
    if ((type == QEvent::Enter || type == QEvent::Leave) && watched->isWidgetType()) {
        auto *w = static_cast<QWidget *>(watched);
        // A tooltip popping up over a control must not replace it as the current one, and menus
        // report their items through hovered.
        if (isMenuOrTip(w))
            return false;
        if (type == QEvent::Enter) {
            m_current = w;
        } else if (m_current && (m_current == w || w->isAncestorOf(m_current))) {
            // Leaving a child for its parent may bring no new Enter, so the parent takes over
            // here.
            m_current = w->isWindow() ? nullptr : w->parentWidget();
        }
        if (!m_inMenu)
            recompute();
    }
    return false;
}
