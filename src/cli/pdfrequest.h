#pragma once

#include "sealrequest.h"

#include <QPointF>
#include <QSizeF>
#include <QString>

#include <cstdio>
#include <optional>
#include <vector>

namespace cli {

// Seals to stamp onto a PDF.
struct PdfRequest {
    QString input;
    QString pages = QStringLiteral("1");       // N, last or all
    QString at = QStringLiteral("top-right");  // "X,Y" in mm, or a corner, edge or centre
    double marginMm = 10;                      // from the page's edge to the ring, for a named place
    bool flatten = false;
    bool repair = false;  // a damaged file may be stamped into a repaired copy
    bool force = false;   // a stamp that breaks a signature or certification may go ahead
    QString password;
    QString output;                            // empty: <name>_押印.pdf beside the input
};

// The pages a --page value names (from 0), or nothing when it names none of
// the document's `pageCount`.
std::optional<std::vector<int>> parsePages(const QString &text, int pageCount);

// The seal's centre in mm from a page's top-left corner: "X,Y" as given, or
// a named place ("top-right", "bottom", "centre" ...) `marginMm` in from the
// edges of a page of `pageMm`. Nothing when the text is neither.
std::optional<QPointF> parsePlace(const QString &text, double marginMm, QSizeF pageMm, double ringDiameterMm);
QString placeChoices();

// Stamps the seal onto the PDF and writes it. `note` gets what the user
// should know although it worked (a damaged file written repaired).
std::optional<Problem> stampPdf(const SealRequest &seal, const PdfRequest &pdf, const exporting::OutputSize &size,
                                FILE *note);

} // namespace cli
