/*
 * Holds the output size in use and changes it from stored text or the dialog.
 */
#include "outputsize.h"

#include "outputsizedialog.h"

bool OutputSizeSetting::restore(const QString &diameter, const QString &dpi) {
    if (diameter.isEmpty() && dpi.isEmpty())
        return true;
    // Set even when a value fails to parse, so kept() then returns a size with the default in its
    // place.
    m_kept = true;
    const exporting::OutputSize defaults;
    const auto mm = exporting::parseDiameterMm(diameter);
    const auto dots = exporting::parseDpi(dpi);
    m_size = {mm.value_or(defaults.diameterMm), dots.value_or(defaults.dpi)};
    return (mm || diameter.isEmpty()) && (dots || dpi.isEmpty());
}

void OutputSizeSetting::choose(QWidget *parent) {
    OutputSizeDialog dialog(m_size, parent);
    if (dialog.exec() != QDialog::Accepted)
        return;
    m_size = dialog.size();
    m_kept = true;
}
