#pragma once

#include "export/formats.h"

#include <QDialog>

#include <optional>

class QLabel;
class QLineEdit;

// The size of the PNG, SVG and PDF seal: the ring's diameter in millimetres
// and the PNG's resolution. Input out of range, or not a number, is named in
// the dialog, which stays open.
class OutputSizeDialog : public QDialog {
    Q_OBJECT
public:
    OutputSizeDialog(const exporting::OutputSize &size, QWidget *parent = nullptr);

    // The size typed, or the reason it is refused.
    static std::optional<exporting::OutputSize> parse(const QString &diameter, const QString &dpi, QString *why);

    exporting::OutputSize size() const { return m_size; }

public slots:
    void accept() override;

private:
    QLineEdit *m_diameterEdit = nullptr;
    QLineEdit *m_dpiEdit = nullptr;
    QLabel *m_messageLabel = nullptr;
    exporting::OutputSize m_size;
};
