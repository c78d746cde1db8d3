#pragma once

#include <QIODevice>
#include <QString>

#include <qpdf/InputSource.hh>

#include <memory>

namespace pdfstamp {

// qpdf reads through this from an open Qt file: any file name Qt can open,
// on every system, and the file stays the one that was opened. With a
// `length`, only the file's first bytes: an earlier revision of it. Each
// source keeps its own place, so several may read one file.
std::shared_ptr<InputSource> inputSourceFor(const QString &name, QIODevice &device, qint64 length = -1);

} // namespace pdfstamp
