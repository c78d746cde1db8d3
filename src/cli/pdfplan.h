#pragma once

#include "pdfrequest.h"

#include <QRectF>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

// Where a request's seals go on a document, and at what size: decided
// against the document as it was read, before anything is written.
namespace cli {

// A placement with the box it goes into, when it was a field or a drawn cell.
struct PlacedSeal {
    pdfstamp::Placement placement;
    std::optional<QRectF> boxMm;
    QString boxName; // in words: 「欄 '課長'」, 「「課長」の枠」
};

// Millimetres as messages and listings give them: one decimal.
QString mm(double v);

// Every centre that a seal's places name on its pages.
std::vector<PlacedSeal> placementsOf(pdfstamp::PdfDocument &doc, const PdfRequest &pdf, double diameterMm, int sealIndex);

// The size each seal of a route is made at, decided once against the
// document as it was read: its own, or, with --fit, the smaller side of
// the smallest box it goes into less a margin. A box smaller than the seal
// is refused unless --fit or --force; a box with a seal in it already, and
// a signature already broken, go into `notes`. `kept` gets each seal's
// placements when its size stayed (a drawn cell is found by rendering its
// page: once is enough). Throws Problem.
std::vector<double> planSizes(pdfstamp::PdfDocument &doc, const std::vector<PdfSeal> &seals, const exporting::OutputSize &size,
                              QStringList &notes, int *failedSeal,
                              std::vector<std::optional<std::vector<PlacedSeal>>> *kept = nullptr);

// The keys a batch signs with, each opened the first time a seal of it is
// signed and kept for all its rows and routes (a token: one worker, one
// login), or its refusal kept: a wrong PIN is not tried again, a card
// locks after a few. Keys of the system's store are opened as they sign.
class SigningKeys {
public:
    // The key `signing` names, opened now or as it was the first time;
    // throws the first time's PdfProblem again.
    std::shared_ptr<signing::Signer> open(const pdfstamp::SealSigning &signing);

private:
    struct Opened {
        pdfstamp::SealSigning key; // what it was opened from
        std::shared_ptr<signing::Signer> opened;
        std::optional<pdfstamp::PdfProblem> refusal;
    };
    std::vector<Opened> m_keys;
};

// stampPdf with the batch's keys.
void stampPdf(const std::vector<PdfSeal> &seals, const exporting::OutputSize &size, FILE *note, int *failedSeal,
              SigningKeys &keys);

} // namespace cli
