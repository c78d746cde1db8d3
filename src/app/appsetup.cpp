#include "appsetup.h"

#include "appicon.h"

#include "seal/fonts.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QProxyStyle>
#include <QToolTip>

namespace {

// Tooltips wake up after 500 ms.
class TooltipTiming : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override {
        if (hint == SH_ToolTip_WakeUpDelay)
            return 500;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

} // namespace

void setUpApplication(QApplication &app) {
    seal::installFontSubstitutions();
    // A desktop font without Japanese glyphs would draw the menus and the
    // status bar through per-glyph fallback: use the Japanese gothic at the
    // desktop's size instead, as a Japanese desktop would.
    QFont ui = QApplication::font();
    const QString family = QFontInfo(ui).family();
    if (!QFontDatabase::writingSystems(family).contains(QFontDatabase::Japanese)) {
        ui.setFamily(seal::resolveFace(QStringLiteral("ＭＳ Ｐゴシック")));
        QApplication::setFont(ui);
    }
    app.setStyle(new TooltipTiming);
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
