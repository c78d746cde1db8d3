#pragma once

#include "pdfdocument.h"

#include <QIODevice>
#include <QString>

#include <memory>

// Opening a PDF, apart from qpdf's headers: what the PDF module's own code
// (and its fuzzer) opens documents with.
namespace pdfstamp {

// Opens `path` with `password` (the user's or the owner's; empty when it
// has none). Throws PdfProblem.
std::unique_ptr<PdfDocument> openDocument(const QString &path, const QString &password = {});
// The same from an open device (a file read elsewhere, bytes in memory);
// `path` names it in messages and is where saving looks for the original.
std::unique_ptr<PdfDocument> openDocument(std::unique_ptr<QIODevice> device, const QString &path,
                                          const QString &password = {});

} // namespace pdfstamp
