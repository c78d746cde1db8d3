/*
 * Keeps the date field in step with the style and zero suppression boxes. A chosen item, typed
 * style text, a toggle and a restored style all end in rewrite(), which asks for today's date
 * afresh and reads m_zeroSuppress, so the flag has to be set before it runs.
 */
#include "dateline.h"

#include "datetext/datetext.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSignalBlocker>

DateLine::DateLine(QLineEdit *dateEdit, QComboBox *styleBox, QCheckBox *zeroSuppressBox, std::function<QDate()> today,
                   QObject *parent)
    : QObject(parent), m_dateEdit(dateEdit), m_styleBox(styleBox), m_zeroSuppressBox(zeroSuppressBox),
      m_today(std::move(today)) {
    setObjectName(QStringLiteral("dateLine"));
    connect(m_styleBox, &QComboBox::activated, this, &DateLine::styleChosen);
    connect(m_styleBox->lineEdit(), &QLineEdit::textEdited, this, &DateLine::styleTyped);
    connect(m_zeroSuppressBox, &QCheckBox::toggled, this, [this] {
        m_zeroSuppress = m_zeroSuppressBox->isChecked() ? 1 : 0;
        styleChosen();
    });
}

int DateLine::styleIndex() const { return m_styleBox->currentIndex(); }

void DateLine::restoreZeroSuppress(int stored) {
    m_zeroSuppress = stored;
    m_zeroSuppressBox->setChecked(stored != 0); // a change rewrites the flag and the date
}

void DateLine::restoreStyle(int style) {
    if (style < 0 || style >= m_styleBox->count())
        style = datetext::TwoDigitYear;
    {
        // Listeners to the box hear nothing of the restore; the field is rewritten by the direct
        // call below.
        const QSignalBlocker block(m_styleBox);
        m_styleBox->setCurrentIndex(style);
    }
    rewrite(style);
}

void DateLine::rewrite(int style) {
    const QDate today = m_today();
    // Set before the check, so the base text is today's even when no parts come back and the field
    // keeps its old text.
    m_baseDateText = datetext::baseDateText(today.year(), today.month(), today.day());
    const auto parts = datetext::buildDateParts(today.year(), today.month(), today.day(), style, m_zeroSuppress);
    if (!parts)
        return;
    m_baseDateText = parts->baseDateText;
    m_dateEdit->setText(parts->text);
}

void DateLine::styleChosen() { rewrite(m_styleBox->currentIndex()); }

void DateLine::styleTyped() {
    // Typed text selects no item; the text itself stays as typed.
    if (m_styleBox->currentIndex() != -1) {
        // Selecting index -1 also empties the line edit, so text and cursor are saved first and
        // put back. setText() does not emit textEdited, so this slot is not entered again.
        QLineEdit *line = m_styleBox->lineEdit();
        const QString text = line->text();
        const int cursor = line->cursorPosition();
        const QSignalBlocker block(m_styleBox);
        m_styleBox->setCurrentIndex(-1);
        line->setText(text);
        line->setCursorPosition(cursor);
    }
    styleChosen();
}
