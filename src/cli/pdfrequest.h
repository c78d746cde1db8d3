#pragma once

#include "sealrequest.h"

#include <QPointF>
#include <QSizeF>
#include <QString>

#include <cstdio>
#include <optional>
#include <vector>

namespace cli {

// The pages a --page value names: one by its number (from 1), the last, or all.
struct PageChoice {
    enum class Kind { Number, Last, All };
    Kind kind = Kind::Number;
    int number = 1;
    QString text = QStringLiteral("1"); // as given, for messages
};
std::optional<PageChoice> parsePageChoice(const QString &text);
// The pages (from 0) of a document of `pageCount`; nothing when there is no such page.
std::optional<std::vector<int>> pagesOf(const PageChoice &choice, int pageCount);

// Where the seal's centre goes: "X,Y" in mm from a page's top-left corner,
// or a named place ("top-right", "bottom", "centre" ...) some margin in
// from the page's edges.
struct Place {
    int column = 2, row = 0;          // of a named place: 0 left/top, 1 centre, 2 right/bottom
    std::optional<QPointF> mm;        // given as X,Y
    QString text = QStringLiteral("top-right");
};
std::optional<Place> parsePlace(const QString &text);
std::optional<double> parseMillimetres(const QString &text);
QString placeChoices();
// The centre in mm on a page of `pageMm`.
QPointF centreOn(const Place &place, double marginMm, QSizeF pageMm, double ringDiameterMm);

// Seals to stamp onto a PDF, as the options (or a batch row) gave them.
struct PdfRequest {
    QString input;
    PageChoice pages;
    Place at;
    double marginMm = 10; // from the page's edge to the ring, for a named place
    bool flatten = false;
    bool repair = false;  // a damaged file may be stamped into a repaired copy
    bool force = false;   // a stamp that breaks a signature or certification may go ahead
    QString password;
    QString output;       // empty: <name>_押印.pdf beside the input
};

// Stamps the seal onto the PDF and writes it. `note` gets what the user
// should know although it worked (a damaged file written repaired). Throws
// Problem, naming the option that gave what was wrong.
void stampPdf(const SealRequest &seal, const PdfRequest &pdf, const exporting::OutputSize &size, FILE *note);

} // namespace cli
