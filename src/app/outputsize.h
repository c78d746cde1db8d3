#pragma once

#include "export/formats.h"

#include <QObject>
#include <QString>

#include <optional>

class QWidget;

// The size the window's PNG, SVG and PDF files, transparent copies and PDF
// stamps are made at: the ring's diameter and the PNG's resolution. The
// window owns the one instance and hands it to whatever makes output.
class OutputSizeSetting : public QObject {
    Q_OBJECT
public:
    explicit OutputSizeSetting(QObject *parent = nullptr) : QObject(parent) {}

    const exporting::OutputSize &size() const { return m_size; }
    // The size once chosen in the dialog or read from the settings: only
    // then is it written back.
    std::optional<exporting::OutputSize> kept() const { return m_kept ? std::optional(m_size) : std::nullopt; }
    // A size read from the settings; false when a value given was not a
    // valid size (the default stands for it).
    bool restore(const QString &diameter, const QString &dpi);

public slots:
    // The 出力の大きさ dialog, over `parent`.
    void choose(QWidget *parent);

private:
    exporting::OutputSize m_size;
    bool m_kept = false;
};
