#include "appicon.h"
#include "mainform.h"

#include "platform/display.h"
#include "seal/fonts.h"

#include <QApplication>
#include <QProxyStyle>
#include <QToolTip>

#include <cstdio>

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

int main(int argc, char *argv[]) {
    QString why;
    if (!platform::displayAvailable(&why)) {
        std::fprintf(stderr, "sealday: %s\n", why.toLocal8Bit().constData());
        return 1;
    }
    QApplication app(argc, argv);
    app.setStyle(new TooltipTiming);
    app.setWindowIcon(AppIcon());
    QToolTip::setFont(QApplication::font("QStatusBar"));
    seal::InstallFontSubstitutions();

    TMainForm form;
    form.show();
    return app.exec();
}
