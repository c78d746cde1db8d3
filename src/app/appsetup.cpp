#include "appsetup.h"

#include "appicon.h"

#include "seal/fonts.h"

#include <QApplication>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QProxyStyle>
#include <QStyleOptionToolButton>
#include <QToolTip>

namespace {

// Tooltips wake up after 500 ms. The menu bar's extension button gets a
// drawn arrow: the style's own icon would load every image format plugin.
class AppStyle : public QProxyStyle {
public:
    explicit AppStyle(QStyle *base) : QProxyStyle(base) {}

    // Windows' styles set a tool button's label 2 pixels in from each side,
    // Fusion 1: with 2 the copy button's label no longer fits beside its icon
    // and is cut to ｸﾘｯ…ｰﾄﾞへ. The label gets Fusion's room in every style.
    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget) const override {
        const auto *button = qstyleoption_cast<const QStyleOptionToolButton *>(option);
        if (element == CE_ToolButtonLabel && button && widget) {
            QStyleOptionToolButton wider = *button;
            const QRect inner = widget->rect().adjusted(1, 0, -1, 0);
            wider.rect.setLeft(std::min(wider.rect.left(), inner.left()));
            wider.rect.setRight(std::max(wider.rect.right(), inner.right()));
            QProxyStyle::drawControl(element, &wider, painter, widget);
            return;
        }
        QProxyStyle::drawControl(element, option, painter, widget);
    }
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override {
        if (hint == SH_ToolTip_WakeUpDelay)
            return 500;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
    QIcon standardIcon(StandardPixmap icon, const QStyleOption *option, const QWidget *widget) const override {
        if (icon == SP_ToolBarHorizontalExtensionButton || icon == SP_ToolBarVerticalExtensionButton)
            return extensionArrow(icon == SP_ToolBarVerticalExtensionButton);
        return QProxyStyle::standardIcon(icon, option, widget);
    }

private:
    static QIcon extensionArrow(bool down) {
        QPixmap pixmap(8, 8);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setPen(Qt::black);
        for (int i = 0; i < 4; ++i) { // two chevrons: »
            if (down) {
                painter.drawLine(i, i, 7 - i, i);
                painter.drawLine(i, i + 4, 7 - i, i + 4);
            } else {
                painter.drawLine(i, i, i, 7 - i);
                painter.drawLine(i + 4, i, i + 4, 7 - i);
            }
        }
        return QIcon(pixmap);
    }
};

} // namespace

QStyle *makeAppStyle(QStyle *base) { return new AppStyle(base); }

void setUpApplication(QApplication &app) {
    seal::installFontSubstitutions();
    // A desktop font without Japanese glyphs would draw the menus and the
    // status bar through per-glyph fallback: use the Japanese gothic at the
    // desktop's size instead, as a Japanese desktop would.
    QFont ui = QApplication::font();
    if (!seal::hasJapaneseGlyphs(ui.family())) {
        ui.setFamily(seal::resolveFace(QStringLiteral("ＭＳ Ｐゴシック")));
        QApplication::setFont(ui);
    }
    app.setStyle(makeAppStyle());
    app.setWindowIcon(appIcon());
    QToolTip::setFont(QApplication::font("QStatusBar"));
    installQtTranslations(app, QLocale());
}

QTranslator *installQtTranslations(QApplication &app, const QLocale &locale) {
    auto *translator = new QTranslator(&app);
    if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return nullptr;
    }
    QApplication::installTranslator(translator);
    return translator;
}
