/*
 * Works out where seals go on a PDF and how large they may be, before anything is written.
 * placementsOf() turns the places of one request into page positions, with the surrounding box
 * where a form field or a ruled cell was named. planSizes() calls it for each seal, compares those
 * boxes with the seal's diameter, and then refuses, shrinks or accepts. Refusals are thrown as
 * Problem, while things the user should merely hear of are added to `notes`. Page numbers are
 * counted from 0 here and shown from 1 in messages.
 */
#include "pdfplan.h"

#include "signaturewords.h"
#include "pdf/module.h"

#include <algorithm>

namespace cli {

// One decimal, for messages only; comparisons use the unrounded values.
QString mm(double v) { return QString::number(v, 'f', 1); }

namespace {

// The unknown seal of a --place, when it names one: the real fault of a place not found.
void refuseUnknownSeal(const Place &place) {
    // Returns normally when no unknown seal was recorded, so each caller follows it with its own
    // error. It is consulted only once a place could not be found; a place that is found goes
    // through whatever unknownSeal holds.
    if (place.unknownSeal)
        throw Problem(QStringLiteral("--place"), *place.unknownSeal);
}

} // namespace

// Every centre that a seal's places name on its pages.
std::vector<PlacedSeal> placementsOf(pdfstamp::PdfDocument &doc, const PdfRequest &pdf, double diameterMm, int sealIndex) {
    // Results come place by place and, within a place, page by page. A field gives one placement
    // in all, while words, cells and positions give one for each page asked for. The diameter
    // matters here because it decides which ruled cells qualify and how far a named position stays
    // from the edge, so another diameter can give other centres.
    const pdfstamp::Functions &pdfs = pdfstamp::functions();
    const auto pages = pagesOf(pdf.pages, doc.pageCount());
    if (!pages)
        throw Problem(QStringLiteral("--page"), QStringLiteral("'%1' は %2 のページではありません（1〜%3、last、all）")
                                                    .arg(pdf.pages.text, pdf.input)
                                                    .arg(doc.pageCount()));
    std::vector<PlacedSeal> placements;
    std::optional<std::vector<pdfstamp::FieldBox>> fields; // read once, when a place names one
    for (const Place &place : pdf.at) {
        if (place.field) {
            if (!fields)
                fields = pdfs.formFields(doc);
            // The field's box on the pages asked for; any of its boxes when no page was named.
            const auto it = std::find_if(fields->begin(), fields->end(), [&](const pdfstamp::FieldBox &f) {
                // Either form of the field's name matches, and the first matching box wins. The
                // page counts only if the user gave one; otherwise the default page would hide a
                // field that stands elsewhere.
                return (f.name == *place.field || f.rawName == *place.field) &&
                       (!pdf.pages.given || std::find(pages->begin(), pages->end(), f.page) != pages->end());
            });
            if (it == fields->end()) {
                refuseUnknownSeal(place);
                QStringList names;
                // A field can have several boxes, so its name is listed once. The list covers the
                // whole document, including fields on pages that were not asked for.
                for (const pdfstamp::FieldBox &f : *fields)
                    if (!names.contains(f.name))
                        names << f.name;
                throw Problem(QStringLiteral("--at"),
                              QStringLiteral("%1 にフォームの欄 '%2' がありません（%3）")
                                  .arg(pdf.input, *place.field,
                                       names.isEmpty() ? QStringLiteral("欄はありません")
                                                       : QStringLiteral("ある欄: ") + names.join(QStringLiteral(", "))));
            }
            placements.push_back({{it->page, it->boxMm.center(), sealIndex}, it->boxMm, QStringLiteral("欄 '%1'").arg(*place.field)});
            continue;
        }
        for (int page : *pages) {
            if (place.word || place.cell) {
                const QString &text = place.word ? *place.word : *place.cell;
                std::optional<QRectF> box;
                if (place.cell) {
                    // The first search wants a cell that holds the seal at its real size. The
                    // second, for the smallest seal, finds a cell that is too small, so that
                    // planSizes() can report its measurements or fit the seal to it instead of
                    // saying that there is none. It is skipped when the seal already has the
                    // smallest size.
                    box = pdfs.cellNearText(doc, pdf.password, page, text, diameterMm);
                    // A box smaller than the seal is found as one for the
                    // smallest seal: refused or fitted by its size, below.
                    if (!box && diameterMm > exporting::OutputSize::kMinDiameterMm)
                        box = pdfs.cellNearText(doc, pdf.password, page, text, exporting::OutputSize::kMinDiameterMm);
                }
                if (!box) {
                    // Reached for a plain word, which never has a box, and for a cell that was not
                    // found. In the second case the search only decides which error fits: the text
                    // is missing from the page, or it is there without a frame.
                    const auto word = pdfs.findText(doc, pdf.password, page, text);
                    // A cell has failed by now whether or not its text was found, so an unknown
                    // seal takes precedence over both errors below.
                    if (!word || place.cell)
                        refuseUnknownSeal(place);
                    if (!word)
                        throw Problem(QStringLiteral("--at"),
                                      QStringLiteral("%1 の %2 ページに文字 '%3' がありません").arg(pdf.input).arg(page + 1).arg(text));
                    if (place.cell) {
                        throw Problem(QStringLiteral("--at"),
                                      QStringLiteral("%1 の %2 ページの文字 '%3' には、印影の入る線で囲んだ枠がありません（その下にも右にも）")
                                          .arg(pdf.input)
                                          .arg(page + 1)
                                          .arg(text));
                    }
                    // No box is recorded, so planSizes() neither checks the size against anything
                    // nor looks for seals already there.
                    placements.push_back({{page, word->center(), sealIndex}, {}, {}});
                } else {
                    placements.push_back({{page, box->center(), sealIndex}, box, QStringLiteral("「%1」の枠").arg(text)});
                }
            } else {
                // The page's own size is used, so "top-right" lands correctly on each page of a
                // document with mixed sizes.
                placements.push_back({{page, centreOn(place, pdf.marginMm, doc.page(page).sizeMm, diameterMm), sealIndex}, {}, {}});
            }
        }
    }
    return placements;
}

namespace {

// Whose seals stand in a box already (a stamp's or signed seal's centre inside it).
QStringList sealsInBox(const std::vector<pdfstamp::ExistingStamp> &stamps, int page, const QRectF &box) {
    // A stamp that merely overlaps the box from outside is not counted. Each name appears once,
    // however many seals that person has in the box.
    QStringList whose;
    for (const pdfstamp::ExistingStamp &stamp : stamps)
        if (stamp.page == page && box.contains(stamp.boxMm.center())) {
            const QString who = stamp.author.isEmpty() ? QStringLiteral("（押した人の名前なし）") : printableCell(stamp.author);
            if (!whose.contains(who))
                whose << who;
        }
    return whose;
}

// The document's signatures as they stand before this run: one already
// broken is stamped over, but the user hears of it.
void noteBrokenSignatures(pdfstamp::PdfDocument &doc, const PdfRequest &pdf, QStringList &notes) {
    // An unsigned document is spared the check and gets no note.
    if (!doc.isSigned())
        return;
    std::vector<pdfstamp::SignatureCheck> checks;
    try {
        checks = pdfstamp::functions().checkSignatures(doc, {});
    } catch (const pdfstamp::PdfProblem &problem) {
        // A failed check becomes a note and does not stop the run. Line breaks in the message
        // become ": " so that the note stays on one line.
        notes << (QStringLiteral("%1: 署名を確かめられません: %2").arg(pdf.input, QString(problem.message()).replace(QLatin1Char('\n'), QStringLiteral(": "))));
        return;
    }
    for (const pdfstamp::SignatureCheck &check : checks)
        if (check.verdict() == pdfstamp::SignatureCheck::Verdict::Broken)
            notes << (QStringLiteral("%1: 署名 '%2'（%3）はすでに無効です（%4）").arg(pdf.input, printableCell(check.field),
                                                                                   check.signer.isEmpty() ? QStringLiteral("署名者不明") : printableCell(check.signer),
                                                                                   verdictReasons(check)));
}

} // namespace

// Returns one diameter per seal, in the order of `seals`, which must not be empty because its
// first entry is read at the end. Notes gathered before a Problem is thrown remain in `notes`.
// `failedSeal` and `kept` may be null; `kept` gets one entry per seal, also in order.
std::vector<double> planSizes(pdfstamp::PdfDocument &doc, const std::vector<PdfSeal> &seals, const exporting::OutputSize &size,
                              QStringList &notes, int *failedSeal,
                              std::vector<std::optional<std::vector<PlacedSeal>>> *kept) {
    constexpr double kFitMarginMm = 1; // from the box's side to the ring, each way
    constexpr double kSlackMm = 0.05;  // a box as large as the seal, to the rounding, holds it
    std::vector<double> sizes;
    std::optional<std::vector<pdfstamp::ExistingStamp>> stamps; // read when a seal goes into a box
    for (size_t i = 0; i < seals.size(); ++i) {
        const PdfSeal &one = seals[i];
        // Set before any step that can throw, so that a caller catching the Problem knows which
        // seal it concerns.
        if (failedSeal)
            *failedSeal = int(i);
        const double diameterMm = sizeFor(one.seal, size).diameterMm;
        double made = diameterMm;
        std::optional<PlacedSeal> fittedTo;
        // Index 0 is passed for every seal, so the placements handed out through `kept` carry 0
        // and not `i`.
        const std::vector<PlacedSeal> placements = placementsOf(doc, one.pdf, diameterMm, 0);
        for (const PlacedSeal &placed : placements) {
            if (!placed.boxMm)
                continue;
            const QRectF &box = *placed.boxMm;
            // Read at most once per call, and not at all if no place has a box. It shows the
            // document as it stands, without the seals being planned here.
            if (!stamps)
                stamps = pdfstamp::functions().listStamps(doc);
            // This is only a note and comes before the size check, so it is recorded even when the
            // box is then refused.
            if (const QStringList whose = sealsInBox(*stamps, placed.placement.page, box); !whose.isEmpty())
                notes << (QStringLiteral("%1: %2 ページの%3にはすでに %4 の印影があります")
                              .arg(one.pdf.input)
                              .arg(placed.placement.page + 1)
                              .arg(placed.boxName, whose.join(QStringLiteral("、"))));
            // Both sides must hold the ring. For a 9.5 mm seal a side of 9.46 mm passes, as 9.51
            // is enough, while 9.40 mm does not.
            if (box.width() + kSlackMm >= diameterMm && box.height() + kSlackMm >= diameterMm)
                continue;
            if (one.pdf.fit) {
                // A box of 12 × 8 mm gives 8 - 2 = 6 mm. Any box that gets here yields less than
                // the wanted diameter, so the comparison below serves to pick the tightest of
                // several boxes: a seal has one diameter for all its places. --fit wins when
                // --force is given too.
                const double fitted = std::min(box.width(), box.height()) - 2 * kFitMarginMm;
                if (fitted < made) {
                    made = fitted;
                    fittedTo = placed;
                }
            } else if (!one.pdf.force) {
                throw Problem(QStringLiteral("--at"),
                              QStringLiteral("%1 の %2 ページの%3（%4 × %5 mm）は印影（直径 %6 mm）より小さいため押せません"
                                             "（枠に合わせて小さくするには --fit、そのまま押すには --force）")
                                  .arg(one.pdf.input)
                                  .arg(placed.placement.page + 1)
                                  .arg(placed.boxName, mm(box.width()), mm(box.height()), mm(diameterMm)));
            }
        }
        // Checked after all places are known, so that the error or note names the box that decided
        // the size, and only once per seal.
        if (fittedTo) {
            const QRectF &box = *fittedTo->boxMm;
            if (made < exporting::OutputSize::kMinDiameterMm)
                throw Problem(QStringLiteral("--fit"),
                              QStringLiteral("%1 の %2 ページの%3（%4 × %5 mm）は小さすぎます（印影の直径は %6 mm 以上）")
                                  .arg(one.pdf.input)
                                  .arg(fittedTo->placement.page + 1)
                                  .arg(fittedTo->boxName, mm(box.width()), mm(box.height()),
                                       mm(exporting::OutputSize::kMinDiameterMm)));
            notes << (QStringLiteral("%1: 印影の直径を %2 mm から %3 mm にして、%4 ページの%5（%6 × %7 mm）に合わせました")
                          .arg(one.pdf.input, mm(diameterMm), mm(made))
                          .arg(fittedTo->placement.page + 1)
                          .arg(fittedTo->boxName, mm(box.width()), mm(box.height())));
        }
        sizes.push_back(made);
        // The placements were worked out for the wanted diameter. After shrinking they may no
        // longer be right, so an empty entry tells the caller to work them out again with the new
        // size. The exact comparison holds because `made` starts as a copy of diameterMm.
        if (kept)
            kept->push_back(made == diameterMm ? std::optional(placements) : std::nullopt);
    }
    // From here on an error concerns the document and not one seal.
    if (failedSeal)
        *failedSeal = -1;
    // Done once for the document, after all seals have passed; the first seal's request only
    // supplies the file name for the notes.
    noteBrokenSignatures(doc, seals.front().pdf, notes);
    return sizes;
}

} // namespace cli
