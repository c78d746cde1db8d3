#pragma once

#include <QIODevice>
#include <QString>

#include <qpdf/InputSource.hh>

#include <memory>

namespace pdfstamp {

// qpdf reads through this from an open Qt file: any file name Qt can open,
// on every system, and the file stays the one that was opened.
std::shared_ptr<InputSource> inputSourceFor(const QString &name, QIODevice &device);

} // namespace pdfstamp
