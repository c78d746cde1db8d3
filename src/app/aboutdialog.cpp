/*
 * Lays out a fixed-size modal box at absolute pixel positions and centres it on the primary
 * screen, window frame included. The constructor builds the children once; the first exec()
 * centres the box by a guessed frame, and the Show event then starts a timer that corrects the
 * position when the real frame is known. Later runs skip the placing. The OK button and reject()
 * both end through done(), each with its own result.
 */
#include "aboutdialog.h"

#include "appicon.h"

#include "platform/product.h"
#include "seal/fonts.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWindow>

namespace {

// Sized in pixels rather than points, so that text does not grow with the screen's font resolution
// while the coordinates around it stay fixed.
QFont pixelFont(const QString &face, int pixels) {
    QFont f(seal::resolveFace(face));
    f.setPixelSize(pixels);
    return f;
}

QLabel *label(QWidget *parent, const QString &text, int x, int y, const QFont &font, const QColor &colour) {
    auto *l = new QLabel(text, parent);
    l->setFont(font);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, colour);
    pal.setColor(QPalette::Window, Qt::white);
    l->setPalette(pal);
    l->setAutoFillBackground(true);
    l->move(x, y);
    l->adjustSize(); // labels take the size of their text
    return l;
}

} // namespace

AboutDialog::AboutDialog(QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("aboutDialog"));
    setWindowTitle(QStringLiteral("ﾊﾞｰｼﾞｮﾝ情報"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(294, 214);
    setFont(pixelFont(QStringLiteral("ＭＳ Ｐゴシック"), 12));
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, Qt::black);
    setPalette(pal);

    auto *panel = new QLabel(this);
    m_panel = panel;
    panel->setObjectName(QStringLiteral("panel"));
    panel->setGeometry(8, 8, 277, 158);
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panel->setLineWidth(1);
    panel->setAutoFillBackground(true);
    QPalette white = panel->palette();
    white.setColor(QPalette::Window, Qt::white);
    panel->setPalette(white);

    m_iconLabel = new QLabel(panel);
    m_iconLabel->setObjectName(QStringLiteral("iconLabel"));
    m_iconLabel->setGeometry(24, 16, 41, 41);
    m_iconLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_iconLabel->setPixmap(QPixmap::fromImage(appIconImage()));

    const QColor maroon(128, 0, 0);
    m_productNameLabel = label(panel, platform::kProductName, 78, 8, pixelFont(QStringLiteral("Times New Roman"), 33), maroon);
    m_versionLabel = label(panel, QStringLiteral("Version ") + platform::kVersion, 110, 39, pixelFont(QStringLiteral("Times New Roman"), 20), maroon);
    m_webLabel = label(panel, QStringLiteral("sealday.example/"), 64, 104, font(), Qt::black);
    m_mailLabel = label(panel, QStringLiteral("help@sealday.example"), 40, 120, font(), Qt::black);
    m_noticeLabel = label(panel, QStringLiteral("Free software, no warranty."), 32, 134,
                   pixelFont(QStringLiteral("Times New Roman"), 12), QColor(0, 0, 255));
    m_noticeLabel->setAlignment(Qt::AlignCenter);
    // Replaces the width taken from the text, so that the notice is centred over a fixed span, x
    // 32 to 242 of the panel.
    m_noticeLabel->setFixedWidth(211);
    m_productNameLabel->setObjectName(QStringLiteral("productNameLabel"));
    m_versionLabel->setObjectName(QStringLiteral("versionLabel"));
    m_webLabel->setObjectName(QStringLiteral("webLabel"));
    m_mailLabel->setObjectName(QStringLiteral("mailLabel"));
    m_noticeLabel->setObjectName(QStringLiteral("noticeLabel"));

    m_okButton = new QPushButton(QStringLiteral("OK"), this);
    m_okButton->setObjectName(QStringLiteral("okButton"));
    m_okButton->setGeometry(118, 175, 64, 33);
    m_okButton->setDefault(true);
    m_okButton->setAutoDefault(true);
    connect(m_okButton, &QPushButton::clicked, this, [this] { done(kResultOk); });
}

// Finds where the framed window would be centred, then places the client area inside it by the
// left and top margins. On a 1920 x 1080 screen at 0,0, with margins of 30 on top and 4 elsewhere,
// 294 x 214 grows to 302 x 248, the outer corner is 809,416 and the client area goes to 813,446.
void AboutDialog::centre(const QMargins &frame) {
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->geometry();
    const QSize outer = size().grownBy(frame);
    // The lower bound of 0 keeps the title bar on the screen when the box is larger than it.
    const QPoint outerTopLeft(area.x() + std::max(0, (area.width() - outer.width()) / 2),
                              area.y() + std::max(0, (area.height() - outer.height()) / 2));
    // Placed by its client area: that is what the window manager keeps,
    // whatever it knows of the frame yet.
    setGeometry(QRect(outerTopLeft + QPoint(frame.left(), frame.top()), size()));
}

int AboutDialog::exec() {
    if (!m_placed) {
        // Centred on the primary screen the first time; afterwards where the
        // user left it. The window manager frames the box only once it is
        // shown: until then the main window's frame is the best guess, and
        // the box is centred again once its own frame is known.
        m_placed = true;
        // Makes the native window before the first show; without it windowHandle() would still be
        // null here.
        create();
        QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
        if (frame.isNull() && parentWidget() && parentWidget()->window()->windowHandle())
            frame = parentWidget()->window()->windowHandle()->frameMargins();
        m_guessedFrame = frame;
        m_awaitingFrame = true;
        centre(frame);
    }
    m_okButton->setFocus();
    return QDialog::exec();
}

bool AboutDialog::event(QEvent *event) {
    const bool handled = QDialog::event(event);
    // The flag is set by exec() and cleared by the poll, so a show after that starts no timer.
    if (event->type() == QEvent::Show && m_awaitingFrame) {
        // The frame's size arrives from the window manager a moment after
        // the box is mapped, with no event of its own: look for a second.
        auto *poll = new QTimer(this);
        poll->setInterval(20);
        connect(poll, &QTimer::timeout, this, [this, poll, tries = 0]() mutable {
            const QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
            // Ticks 1 to 50 go on waiting while the frame is null; tick 51, about 1020 ms after
            // the start, gives up and leaves the box where the guess put it.
            if (!frame.isNull() || ++tries > 50) {
                m_awaitingFrame = false;
                if (!frame.isNull() && frame != m_guessedFrame)
                    centre(frame);
                // The timer is still emitting into this lambda, so it is deleted later rather than
                // at once.
                poll->deleteLater();
                poll->stop();
            }
        });
        poll->start();
    }
    return handled;
}

// QDialog turns the closing of a visible box into reject(); this makes exec() return 2 for it
// instead of QDialog::Rejected, which is 0.
void AboutDialog::reject() { done(kResultClosed); }

void AboutDialog::keyPressEvent(QKeyEvent *event) {
    // Left to QDialog, Escape would call reject() and close the box.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept(); // no cancel button
        return;
    }
    QDialog::keyPressEvent(event);
}
