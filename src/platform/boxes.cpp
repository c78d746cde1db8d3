/*
 * Shows the error, message and question boxes, or hands their text to a replacement. The public
 * box functions all go through one routine, which takes the caption from the application title and
 * asks the stored presenter first; a real modal box is built only while that presenter is empty.
 * The presenter is one value for the whole process and stays in force until it is replaced.
 */
#include "boxes.h"

#include "apptitle.h"

#include <QApplication>
#include <QGridLayout>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

namespace platform {

namespace {

BoxPresenter &presenter() {
    static BoxPresenter p;
    return p;
}

// A message box takes its final size only when shown; it is centred then.
// It is wide enough for the window manager to show its whole caption beside
// the title bar's buttons, however short its text.
class Box : public QMessageBox {
public:
    static constexpr int kTitleBarButtons = 160;

    Box(Icon icon, const QString &caption, const QString &text, bool centred)
        : QMessageBox(icon, caption, text), m_centred(centred) {
        // The caption is measured in the application font, widened by half and given room for the
        // buttons: 200 pixels give 200 * 3 / 2 + 160 = 460.
        const int width = QFontMetrics(QApplication::font()).horizontalAdvance(caption) * 3 / 2 + kTitleBarButtons;
        // The spacer takes a new last row across all columns, so its width becomes a minimum for
        // the whole grid.
        if (auto *grid = qobject_cast<QGridLayout *>(layout()))
            grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                          grid->columnCount());
    }

protected:
    void showEvent(QShowEvent *event) override {
        QMessageBox::showEvent(event);
        const QScreen *screen = QGuiApplication::primaryScreen();
        if (!m_centred || !screen)
            return;
        const QRect area = screen->geometry();
        const QSize outer = frameGeometry().size();
        // A 400 by 200 box on a 1920 by 1080 screen at 0, 0 goes to 760, 440; one larger than the
        // screen starts at its top left corner.
        move(area.x() + std::max(0, (area.width() - outer.width()) / 2),
             area.y() + std::max(0, (area.height() - outer.height()) / 2));
    }

private:
    bool m_centred;
};

bool present(BoxKind kind, const QString &text, DefaultAnswer enter = DefaultAnswer::No) {
    const QString caption = applicationTitle();
    if (presenter())
        return presenter()(kind, caption, text);
    if (kind == BoxKind::Question) {
        Box box(QMessageBox::Warning, caption, text, false);
        QPushButton *yes = box.addButton(QStringLiteral("はい"), QMessageBox::YesRole);
        QPushButton *no = box.addButton(QStringLiteral("いいえ"), QMessageBox::NoRole);
        box.setDefaultButton(enter == DefaultAnswer::Yes ? yes : no);
        box.setEscapeButton(no);
        box.exec();
        return box.clickedButton() == yes;
    }
    Box box(kind == BoxKind::Error ? QMessageBox::Critical : QMessageBox::NoIcon, caption, text,
            kind == BoxKind::Message);
    QPushButton *ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    box.exec();
    return true;
}

} // namespace

void setBoxPresenter(BoxPresenter p) { presenter() = std::move(p); }

void showErrorBox(const QString &message) { present(BoxKind::Error, withFinalPeriod(message)); }

void showMessageBox(const QString &text) { present(BoxKind::Message, text); }

bool askYesNo(const QString &text, DefaultAnswer enter) { return present(BoxKind::Question, text, enter); }

} // namespace platform
