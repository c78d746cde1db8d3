/*
 * Asks for a ring diameter and a resolution, and hands back a size only once both parse. OK runs
 * accept, which passes the typed text through parse; a refusal goes to the message label, a
 * success into m_size, which the caller reads with size() after the dialog closes.
 */
#include "outputsizedialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// The C locale gives a decimal point whatever the system's language, and six significant digits
// drop trailing zeros: 18.0 becomes "18", 13.5 stays "13.5".
QString number(double v) { return QLocale::c().toString(v, 'g', 6); }
} // namespace

// The diameter is tested first, so when both fields are bad only its message is given. `why` may
// be null, and it is left untouched on success.
std::optional<exporting::OutputSize> OutputSizeDialog::parse(const QString &diameter, const QString &dpi,
                                                             QString *why) {
    using exporting::OutputSize;
    const auto mm = exporting::parseDiameterMm(diameter);
    if (!mm) {
        if (why)
            *why = QStringLiteral("直径は %1 から %2 までの数(mm)で入れてください")
                       .arg(number(OutputSize::kMinDiameterMm), number(OutputSize::kMaxDiameterMm));
        return std::nullopt;
    }
    const auto dots = exporting::parseDpi(dpi);
    if (!dots) {
        if (why)
            *why = QStringLiteral("解像度は %1 から %2 までの整数(dpi)で入れてください")
                       .arg(OutputSize::kMinDpi)
                       .arg(OutputSize::kMaxDpi);
        return std::nullopt;
    }
    return OutputSize{*mm, *dots};
}

// m_size starts as the size passed in, so after a cancel size() still returns that one.
OutputSizeDialog::OutputSizeDialog(const exporting::OutputSize &size, QWidget *parent)
    : QDialog(parent), m_size(size) {
    setObjectName(QStringLiteral("outputSizeDialog"));
    setWindowTitle(QStringLiteral("出力の大きさ"));
    auto *form = new QFormLayout;
    m_diameterEdit = new QLineEdit(number(size.diameterMm), this);
    m_diameterEdit->setObjectName(QStringLiteral("diameterEdit"));
    m_dpiEdit = new QLineEdit(QString::number(size.dpi), this);
    m_dpiEdit->setObjectName(QStringLiteral("dpiEdit"));
    using exporting::OutputSize;
    form->addRow(QStringLiteral("印影の直径(mm) %1〜%2:").arg(number(OutputSize::kMinDiameterMm), number(OutputSize::kMaxDiameterMm)),
                 m_diameterEdit);
    form->addRow(QStringLiteral("PNGの解像度(dpi) %1〜%2:").arg(OutputSize::kMinDpi).arg(OutputSize::kMaxDpi), m_dpiEdit);
    m_messageLabel = new QLabel(this);
    m_messageLabel->setObjectName(QStringLiteral("messageLabel"));
    QPalette red = m_messageLabel->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    m_messageLabel->setPalette(red);
    m_messageLabel->setWordWrap(true);
    auto *buttons = new QDialogButtonBox(this);
    buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole)->setDefault(true);
    buttons->addButton(QStringLiteral("キャンセル"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &OutputSizeDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &OutputSizeDialog::reject);
    auto *column = new QVBoxLayout(this);
    column->addLayout(form);
    column->addWidget(m_messageLabel);
    column->addWidget(buttons);
}

// Returning without calling QDialog::accept is what keeps the dialog open and exec() running.
// m_size changes only when both fields are good, so one valid field is not taken over alone.
void OutputSizeDialog::accept() {
    QString why;
    const auto size = parse(m_diameterEdit->text(), m_dpiEdit->text(), &why);
    if (!size) {
        m_messageLabel->setText(why);
        return;
    }
    m_size = *size;
    QDialog::accept();
}
