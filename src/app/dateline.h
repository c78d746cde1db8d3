#pragma once

#include <QDate>
#include <QObject>
#include <QString>

#include <functional>

class QCheckBox;
class QComboBox;
class QLineEdit;

// The date field and what rewrites it: the style box and the zero
// suppression box. A chosen style or a toggle writes today's date into the
// field in the chosen style; text typed into the style box selects no style
// and leaves the field alone.
class DateLine : public QObject {
    Q_OBJECT
public:
    DateLine(QLineEdit *dateEdit, QComboBox *styleBox, QCheckBox *zeroSuppressBox, std::function<QDate()> today,
             QObject *parent = nullptr);

    // The stored flag: 1 suppresses zeros, any other value shows a checked box
    // when not 0 but suppresses nothing until toggled.
    void restoreZeroSuppress(int stored);
    // The stored style selects its item and writes today's date in it; a
    // number that is no item's index gives the first style.
    void restoreStyle(int style);

    int zeroSuppress() const { return m_zeroSuppress; }
    int styleIndex() const;
    // "yyyy/mm/dd" of the last rewrite, with zero suppression's blanks.
    QString baseDateText() const { return m_baseDateText; }

private:
    void rewrite(int style);
    void styleChosen();
    void styleTyped();

    QLineEdit *m_dateEdit;
    QComboBox *m_styleBox;
    QCheckBox *m_zeroSuppressBox;
    std::function<QDate()> m_today;
    int m_zeroSuppress = 0;
    QString m_baseDateText;
};
