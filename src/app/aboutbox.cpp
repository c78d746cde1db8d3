/*
 * Builds a fixed-size modal version dialog and reports how it was dismissed. The constructor lays
 * out a white panel of labels and an OK button at pixel coordinates, with two helpers supplying
 * the fonts and label colours. The button and the window's close request both end in done(), each
 * with its own result code, which exec() returns. One instance can be shown repeatedly: exec()
 * places it only once and relies on a flag to leave it alone later.
 */
#include "aboutbox.h"

#include "appicon.h"

#include "seal/fonts.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QWindow>

namespace {

// Sized in pixels, not points, so the text keeps its proportion to the fixed coordinates whatever
// the screen's DPI.
QFont pixelFont(const QString &face, int pixels) {
    QFont f(seal::ResolveFace(face));
    f.setPixelSize(pixels);
    return f;
}

// The parent owns the label and x, y count from the parent's corner. The font must be set before
// adjustSize(), which measures the text with it.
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

TAboutBox::TAboutBox(QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("AboutBox"));
    setWindowTitle(QStringLiteral("ﾊﾞｰｼﾞｮﾝ情報"));
    // CustomizeWindowHint drops the default title bar hints, leaving just the title and the close
    // button.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(294, 214);
    // Has to precede the labels below that take font().
    setFont(pixelFont(QStringLiteral("ＭＳ Ｐゴシック"), 12));
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, Qt::black);
    setPalette(pal);

    auto *panel = new QLabel(this);
    Panel1 = panel;
    panel->setObjectName(QStringLiteral("Panel1"));
    panel->setGeometry(8, 8, 277, 158);
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panel->setLineWidth(1);
    panel->setAutoFillBackground(true);
    QPalette white = panel->palette();
    white.setColor(QPalette::Window, Qt::white);
    panel->setPalette(white);

    ProgramIcon = new QLabel(panel);
    ProgramIcon->setObjectName(QStringLiteral("ProgramIcon"));
    ProgramIcon->setGeometry(24, 16, 41, 41);
    ProgramIcon->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    ProgramIcon->setPixmap(QPixmap::fromImage(AppIconImage()));

    const QColor maroon(128, 0, 0);
    // Positions are relative to the panel, itself at 8, 8, so this label starts at 86, 16 in the
    // dialog.
    ProductName = label(panel, QStringLiteral("SEALDAY"), 78, 8, pixelFont(QStringLiteral("Times New Roman"), 33), maroon);
    Version = label(panel, QStringLiteral("Version 1.1"), 110, 39, pixelFont(QStringLiteral("Times New Roman"), 20), maroon);
    Label1 = label(panel, QStringLiteral("sealday.example/"), 64, 104, font(), Qt::black);
    Label2 = label(panel, QStringLiteral("help@sealday.example"), 40, 120, font(), Qt::black);
    Notice = label(panel, QStringLiteral("Free software, no warranty."), 32, 134,
                   pixelFont(QStringLiteral("Times New Roman"), 12), QColor(0, 0, 255));
    Notice->setAlignment(Qt::AlignCenter);
    // Replaces the width adjustSize() gave, so the centred text has room: 32 to 243 within the
    // panel's 277.
    Notice->setFixedWidth(211);
    ProductName->setObjectName(QStringLiteral("ProductName"));
    Version->setObjectName(QStringLiteral("Version"));
    Label1->setObjectName(QStringLiteral("Label1"));
    Label2->setObjectName(QStringLiteral("Label2"));

    OKButton = new QPushButton(QStringLiteral("OK"), this);
    OKButton->setObjectName(QStringLiteral("OKButton"));
    OKButton->setGeometry(118, 175, 64, 33);
    OKButton->setDefault(true);
    OKButton->setAutoDefault(true);
    connect(OKButton, &QPushButton::clicked, this, [this] { done(kResultOk); });
}

int TAboutBox::exec() {
    if (!m_placed) {
        // Centred on the primary screen the first time; afterwards where the
        // user left it.
        m_placed = true;
        create(); // the frame is known once the native window exists
        if (const QScreen *screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->geometry();
            // Without a native window handle the margins count as zero.
            const QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
            const QSize outer = size().grownBy(frame);
            // move() sets the frame's corner, hence the outer size. With 1-pixel side borders on a
            // 1920-pixel screen, x is (1920 - 296) / 2 = 812. The max() keeps the corner on the
            // screen when the dialog is larger than it.
            move(area.x() + std::max(0, (area.width() - outer.width()) / 2),
                 area.y() + std::max(0, (area.height() - outer.height()) / 2));
        }
    }
    // Repeated on each showing, since focus may have been elsewhere when the dialog last closed.
    OKButton->setFocus();
    return QDialog::exec();
}

// QDialog's close handling calls this, so closing from the title bar yields kResultClosed.
void TAboutBox::reject() { done(kResultClosed); }

// QDialog would turn a plain Escape into reject(), so it is swallowed here; other keys, such as
// Enter for the default button, go on to the base class.
void TAboutBox::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept(); // no cancel button
        return;
    }
    QDialog::keyPressEvent(event);
}
