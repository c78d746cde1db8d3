#include "pdfrequest.h"

#include "signaturewords.h"
#include "pdf/keyname.h"
#include "pdf/module.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/scratchfolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <mutex>

namespace cli {

namespace {

struct NamedPlace {
    const char *name;
    int column; // 0 left, 1 centre, 2 right
    int row;    // 0 top, 1 middle, 2 bottom
};
constexpr NamedPlace kPlaces[] = {{"top-left", 0, 0},    {"top", 1, 0},    {"top-right", 2, 0},
                                  {"left", 0, 1},        {"centre", 1, 1}, {"center", 1, 1},
                                  {"right", 2, 1},       {"bottom-left", 0, 2}, {"bottom", 1, 2},
                                  {"bottom-right", 2, 2}};

// A damaged document's refusals: only --repair writes it, into a repaired
// copy under another name (`output`), and neither signed (`signs`) nor,
// when signed, without --force. Nothing is written then, nothing said before.
void refuseRepair(const pdfstamp::PdfDocument &doc, const PdfRequest &pdf, bool signs, const QString &output) {
    const QString name = pdf.input;
    if (doc.repaired()) {
        if (!pdf.repair)
            throw Problem(QStringLiteral("--stamp-pdf"),
                          QStringLiteral("PDF %1 は壊れているため、押印を書き加えられません（修復した写しに押印するには --repair）")
                              .arg(name));
        // A repaired copy is a rewrite: it goes under another name, and
        // the signatures of the original do not hold in it.
        const auto target = platform::fileIdentity(platform::fileSystemPath(output));
        if (target && target == platform::fileIdentity(doc.path()))
            throw Problem(QStringLiteral("--repair"),
                          QStringLiteral("PDF %1 は壊れているため、元のファイルには押印を書き加えられません。修復した写しは別の名前に（-o で指定）")
                              .arg(name));
        if (signs)
            throw Problem(QStringLiteral("--sign"), QStringLiteral("PDF %1 は壊れているため、署名できません").arg(name));
        if (doc.isSigned() && !pdf.force)
            throw Problem(QStringLiteral("--repair"),
                          QStringLiteral("PDF %1 の署名は修復した写しでは無効になります（それでも修復した写しに押印するには --force）")
                              .arg(name));
    }
}

// What the document's state forbids, or allows only when asked: nothing
// is written then, and nothing said before. `onlyASignature`: the update
// adds one signed seal and nothing else, which a certification for forms
// and signing allows; `signs`: it signs one; `output`: where it goes.
void refuseForbidden(const pdfstamp::PdfDocument &doc, const PdfRequest &pdf, bool onlyASignature, bool signs,
                     const QString &output) {
    using C = pdfstamp::PdfDocument::Certification;
    const QString name = pdf.input;
    refuseRepair(doc, pdf, signs, output);
    if (doc.certification() == C::NoChanges)
        throw Problem(QStringLiteral("--stamp-pdf"),
                      QStringLiteral("PDF %1 は作成者の証明署名によって変更が禁止されています").arg(name));
    if (pdf.force)
        return;
    if (doc.certification() == C::FormsOnly && !onlyASignature)
        throw Problem(QStringLiteral("--stamp-pdf"),
                      QStringLiteral("PDF %1 には証明署名があり、押印すると証明が無効になります（それでも押印するには --force）")
                          .arg(name));
    if (pdf.flatten && doc.isSigned())
        throw Problem(QStringLiteral("--flatten"),
                      QStringLiteral("PDF %1 には署名があり、ページに描き込むと署名が無効になります（それでも押印するには --force）")
                          .arg(name));
}

// The option a problem of the PDF part comes from.
Problem fromPdf(const pdfstamp::PdfProblem &problem) {
    using Kind = pdfstamp::PdfProblem::Kind;
    const QString why = QString(problem.message()).replace(QLatin1Char('\n'), QStringLiteral(": "));
    if (problem.kind == Kind::KeyRefused)
        return Problem(QStringLiteral("--sign"), why);
    if (problem.kind == Kind::TimeStampFailed)
        return Problem(QStringLiteral("--tsa"), why, WriteFailed);
    if (problem.kind == Kind::WriteFailed)
        return Problem(QStringLiteral("--output"), why, WriteFailed);
    if (problem.kind == Kind::BadPlacement)
        return Problem(QStringLiteral("--at"), why);
    return Problem(QStringLiteral("--stamp-pdf"), why);
}

} // namespace

std::optional<PageChoice> parsePageChoice(const QString &text) {
    PageChoice choice;
    choice.text = text;
    choice.given = true;
    choice.ranges.clear();
    const auto pageOf = [](const QString &t) -> std::optional<int> {
        if (t == QLatin1String("last"))
            return PageChoice::kLast;
        bool ok = false;
        const int n = t.toInt(&ok);
        return ok && n >= 1 ? std::optional(n) : std::nullopt;
    };
    for (const QString &item : text.trimmed().toLower().split(QLatin1Char(','))) {
        const QString t = item.trimmed();
        if (t == QLatin1String("all")) {
            choice.ranges.push_back({1, PageChoice::kLast});
            continue;
        }
        const QStringList ends = t.split(QLatin1Char('-'));
        if (ends.size() > 2)
            return std::nullopt;
        const auto from = pageOf(ends.front().trimmed()), to = pageOf(ends.back().trimmed());
        if (!from || !to || (*from != PageChoice::kLast && *to != PageChoice::kLast && *from > *to) ||
            (*from == PageChoice::kLast && *to != PageChoice::kLast))
            return std::nullopt;
        choice.ranges.push_back({*from, *to});
    }
    return choice;
}

QString pageChoiceProblem(const QString &text) {
    return QStringLiteral("'%1' はページの番号、範囲（3-5、2-last）、last、all をコンマで並べたものではありません").arg(text);
}

std::optional<std::vector<int>> pagesOf(const PageChoice &choice, int pageCount) {
    std::vector<int> pages;
    const auto number = [&](int n) { return n == PageChoice::kLast ? pageCount : n; };
    for (const PageChoice::Range &range : choice.ranges) {
        const int from = number(range.from), to = number(range.to);
        if (from < 1 || to > pageCount || from > to)
            return std::nullopt;
        for (int page = from - 1; page < to; ++page)
            if (std::find(pages.begin(), pages.end(), page) == pages.end())
                pages.push_back(page);
    }
    return pages;
}

std::optional<double> parseMillimetres(const QString &text) {
    bool ok = false;
    const double v = QLocale::c().toDouble(text.trimmed(), &ok);
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}

QString placeChoices() {
    QStringList names;
    for (const NamedPlace &p : kPlaces)
        names << QString::fromLatin1(p.name);
    return QStringLiteral("X,Y（mm）、field:欄の名前、text:文字、cell:見出しの文字、") + names.join(QStringLiteral(", "));
}

std::optional<Place> parsePlace(const QString &text) {
    const QString t = text.trimmed().toLower();
    Place place;
    place.text = text;
    for (const auto &[prefix, target] : {std::pair{QLatin1String("field:"), &place.field}, std::pair{QLatin1String("text:"), &place.word},
                                         std::pair{QLatin1String("cell:"), &place.cell}}) {
        if (t.startsWith(prefix)) {
            const QString name = text.trimmed().mid(prefix.size());
            if (name.isEmpty())
                return std::nullopt;
            *target = name;
            return place;
        }
    }
    for (const NamedPlace &p : kPlaces) {
        if (t == QLatin1String(p.name)) {
            place.column = p.column;
            place.row = p.row;
            return place;
        }
    }
    const QStringList xy = t.split(QLatin1Char(','));
    if (xy.size() != 2)
        return std::nullopt;
    const auto x = parseMillimetres(xy[0]), y = parseMillimetres(xy[1]);
    if (!x || !y)
        return std::nullopt;
    place.mm = QPointF(*x, *y);
    return place;
}

QPointF centreOn(const Place &place, double marginMm, QSizeF pageMm, double ringDiameterMm) {
    if (place.mm)
        return *place.mm;
    const double r = ringDiameterMm / 2;
    auto along = [&](int where, double length) {
        return where == 0 ? marginMm + r : where == 1 ? length / 2 : length - marginMm - r;
    };
    return QPointF(along(place.column, pageMm.width()), along(place.row, pageMm.height()));
}

namespace {

// Nothing to see: a seal without its date, both texts and a signature.
bool isEmptySeal(const SealRequest &seal) {
    return stampedDateText(seal).trimmed().isEmpty() && (seal.noUpper || seal.upper.trimmed().isEmpty()) &&
           (seal.noLower || seal.lower.trimmed().isEmpty()) && seal.strokes.empty();
}

// A placement with the box it goes into, when it was a field or a drawn cell.
struct PlacedSeal {
    pdfstamp::Placement placement;
    std::optional<QRectF> boxMm;
    QString boxName; // in words: 「欄 '課長'」, 「「課長」の枠」
};

QString mm(double v) { return QString::number(v, 'f', 1); }

// The unknown seal of a --place, when it names one: the real fault of a place not found.
void refuseUnknownSeal(const Place &place) {
    if (place.unknownSeal)
        throw Problem(QStringLiteral("--place"), *place.unknownSeal);
}

// Every centre that a seal's places name on its pages.
std::vector<PlacedSeal> placementsOf(pdfstamp::PdfDocument &doc, const PdfRequest &pdf, double diameterMm, int sealIndex) {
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
                return (f.name == *place.field || f.rawName == *place.field) &&
                       (!pdf.pages.given || std::find(pages->begin(), pages->end(), f.page) != pages->end());
            });
            if (it == fields->end()) {
                refuseUnknownSeal(place);
                QStringList names;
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
                    box = pdfs.cellNearText(doc, pdf.password, page, text, diameterMm);
                    // A box smaller than the seal is found as one for the
                    // smallest seal: refused or fitted by its size, below.
                    if (!box && diameterMm > exporting::OutputSize::kMinDiameterMm)
                        box = pdfs.cellNearText(doc, pdf.password, page, text, exporting::OutputSize::kMinDiameterMm);
                }
                if (!box) {
                    const auto word = pdfs.findText(doc, pdf.password, page, text);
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
                    placements.push_back({{page, word->center(), sealIndex}, {}, {}});
                } else {
                    placements.push_back({{page, box->center(), sealIndex}, box, QStringLiteral("「%1」の枠").arg(text)});
                }
            } else {
                placements.push_back({{page, centreOn(place, pdf.marginMm, doc.page(page).sizeMm, diameterMm), sealIndex}, {}, {}});
            }
        }
    }
    return placements;
}

// Whose seals stand in a box already (a stamp's or signed seal's centre inside it).
QStringList sealsInBox(const std::vector<pdfstamp::ExistingStamp> &stamps, int page, const QRectF &box) {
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
    if (!doc.isSigned())
        return;
    std::vector<pdfstamp::SignatureCheck> checks;
    try {
        checks = pdfstamp::functions().checkSignatures(doc, {});
    } catch (const pdfstamp::PdfProblem &problem) {
        notes << (QStringLiteral("%1: 署名を確かめられません: %2").arg(pdf.input, QString(problem.message()).replace(QLatin1Char('\n'), QStringLiteral(": "))));
        return;
    }
    for (const pdfstamp::SignatureCheck &check : checks)
        if (check.verdict() == pdfstamp::SignatureCheck::Verdict::Broken)
            notes << (QStringLiteral("%1: 署名 '%2'（%3）はすでに無効です（%4）").arg(pdf.input, printableCell(check.field),
                                                                                   check.signer.isEmpty() ? QStringLiteral("署名者不明") : printableCell(check.signer),
                                                                                   verdictReasons(check)));
}

// The size each seal of a route is made at, decided once against the
// document as it was read: its own, or, with --fit, the smaller side of
// the smallest box it goes into less a margin. A box smaller than the seal
// is refused unless --fit or --force; a box with a seal in it already, and
// a signature already broken, go into `notes`. `kept` gets each seal's
// placements when its size stayed (a drawn cell is found by rendering its
// page: once is enough). Throws Problem.
std::vector<double> planSizes(pdfstamp::PdfDocument &doc, const std::vector<PdfSeal> &seals, const exporting::OutputSize &size,
                              QStringList &notes, int *failedSeal,
                              std::vector<std::optional<std::vector<PlacedSeal>>> *kept = nullptr) {
    constexpr double kFitMarginMm = 1; // from the box's side to the ring, each way
    constexpr double kSlackMm = 0.05;  // a box as large as the seal, to the rounding, holds it
    std::vector<double> sizes;
    std::optional<std::vector<pdfstamp::ExistingStamp>> stamps; // read when a seal goes into a box
    for (size_t i = 0; i < seals.size(); ++i) {
        const PdfSeal &one = seals[i];
        if (failedSeal)
            *failedSeal = int(i);
        const double diameterMm = sizeFor(one.seal, size).diameterMm;
        double made = diameterMm;
        std::optional<PlacedSeal> fittedTo;
        const std::vector<PlacedSeal> placements = placementsOf(doc, one.pdf, diameterMm, 0);
        for (const PlacedSeal &placed : placements) {
            if (!placed.boxMm)
                continue;
            const QRectF &box = *placed.boxMm;
            if (!stamps)
                stamps = pdfstamp::functions().listStamps(doc);
            if (const QStringList whose = sealsInBox(*stamps, placed.placement.page, box); !whose.isEmpty())
                notes << (QStringLiteral("%1: %2 ページの%3にはすでに %4 の印影があります")
                              .arg(one.pdf.input)
                              .arg(placed.placement.page + 1)
                              .arg(placed.boxName, whose.join(QStringLiteral("、"))));
            if (box.width() + kSlackMm >= diameterMm && box.height() + kSlackMm >= diameterMm)
                continue;
            if (one.pdf.fit) {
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
        if (kept)
            kept->push_back(made == diameterMm ? std::optional(placements) : std::nullopt);
    }
    if (failedSeal)
        *failedSeal = -1;
    noteBrokenSignatures(doc, seals.front().pdf, notes);
    return sizes;
}

} // namespace

namespace {

// The seal as a PDF, made once for each distinct seal and size: a batch's
// rows mostly repeat a few seals, and drawing and deflating them is most of
// a row's work.
QByteArray sealPdfOf(const seal::SealSteps &steps, const exporting::OutputSize &size) {
    struct Made {
        seal::SealSteps steps;
        double diameterMm;
        int dpi;
        QByteArray pdf;
    };
    static std::mutex lock;
    static std::deque<Made> made; // the latest few
    const std::lock_guard<std::mutex> guard(lock);
    for (const Made &one : made)
        if (one.diameterMm == size.diameterMm && one.dpi == size.dpi && one.steps == steps)
            return one.pdf;
    QByteArray pdf = exporting::encodeSealPdf(steps, size);
    made.push_front({steps, size.diameterMm, size.dpi, pdf});
    if (made.size() > 16)
        made.pop_back();
    return pdf;
}

void makePdfSeal(const PdfSeal &one, seal::SealDocument &document) {
    if (isEmptySeal(one.seal) && !one.pdf.allowEmpty)
        throw Problem(QStringLiteral("--stamp-pdf"),
                      QStringLiteral("印影に日付も文字もありません（何もない印影を押すには --allow-empty）"));
    makeSeal(one.seal, document);
}

// The keys a route's seals sign with, as opened once for all its updates
// (a token logged in once); none for a seal unsigned or signed in the store.
using OpenedKeys = std::vector<std::shared_ptr<signing::Signer>>;

// A route's seals as decided before its first update: the keys they sign
// with, opened once for all its updates (a token logged in once; none for
// a seal unsigned or signed in the store), the size each is made at, and
// what the user hears when it is written.
struct RoutePlan {
    OpenedKeys opened;
    std::vector<double> sizes;
    QStringList notes;
};

// Every seal of a route against the document as it was read, before the
// first update: its seal, places, pages and size, and its key opening. A
// seal that could not go in stops the whole route before anything is made.
RoutePlan checkRoute(const std::vector<PdfSeal> &seals, const exporting::OutputSize &size, const QString &output,
                     int *failedSeal) {
    RoutePlan plan;
    plan.opened.resize(seals.size());
    const PdfRequest &pdf = seals.front().pdf;
    const pdfstamp::Functions &pdfs = pdfstamp::functions();
    auto doc = pdfs.open(platform::fileSystemPath(pdf.input), pdf.password);
    // The route's last update writes the output from a repaired first one.
    refuseRepair(*doc, pdf, false, output);
    plan.sizes = planSizes(*doc, seals, size, plan.notes, failedSeal);
    for (size_t i = 0; i < seals.size(); ++i) {
        const PdfSeal &one = seals[i];
        if (failedSeal)
            *failedSeal = int(i);
        seal::SealDocument document(seal::SealDocument::History::None);
        makePdfSeal(one, document);
        for (const PlacedSeal &placed : placementsOf(*doc, one.pdf, plan.sizes[i], 0))
            if (const auto problem = pdfstamp::checkPlacement(*doc, placed.placement, plan.sizes[i]))
                throw *problem;
        // A key of the system's store may ask for its PIN itself: asked once, when it signs.
        if (one.pdf.signing && !one.pdf.signing->storeCertificate) {
            pdfstamp::SealSigning tried = *one.pdf.signing;
            pdfs.openSigner(tried);
            plan.opened[i] = tried.openedKey;
        }
    }
    if (failedSeal)
        *failedSeal = -1;
    return plan;
}

// One update of seals from `input` to `output`, checked as a whole before
// anything is written; `first` is the index of its first seal among all.
// `plan` is the route's, or, empty, made now for this update alone; what
// the user should hear once it is written goes into `notes`. Returns the
// input's content hash as it was read.
QByteArray stampUpdate(const std::vector<PdfSeal> &seals, size_t first, size_t count, const QString &input,
                       const QString &output, const exporting::OutputSize &size, QStringList &notes, int *failedSeal,
                       RoutePlan plan = {}) {
    const PdfRequest &pdf = seals.front().pdf;
    const pdfstamp::Functions &pdfs = pdfstamp::functions();
    auto doc = pdfs.open(platform::fileSystemPath(input), pdf.password);
    std::vector<std::optional<std::vector<PlacedSeal>>> planned; // as planned on this document
    if (plan.sizes.empty()) {
        plan.sizes = planSizes(*doc, seals, size, plan.notes, failedSeal, &planned);
        notes << plan.notes;
    }
    std::vector<pdfstamp::Placement> placements;
    std::vector<pdfstamp::SealStamp> stamps;
    for (size_t i = first; i < first + count; ++i) {
        const PdfSeal &one = seals[i];
        if (failedSeal)
            *failedSeal = int(i);
        const SealRequest &request = one.seal;
        seal::SealDocument document(seal::SealDocument::History::None);
        makePdfSeal(one, document);
        exporting::OutputSize sized = sizeFor(request, size);
        sized.diameterMm = plan.sizes.at(i);
        const std::vector<PlacedSeal> placed = i < planned.size() && planned[i]
                                                   ? *planned[i]
                                                   : placementsOf(*doc, one.pdf, sized.diameterMm, int(stamps.size()));
        for (const PlacedSeal &where : placed)
            placements.push_back({where.placement.page, where.placement.centreMm, int(stamps.size())});
        std::optional<pdfstamp::SealSigning> signing = one.pdf.signing;
        if (signing && i < plan.opened.size())
            signing->openedKey = plan.opened[i];
        stamps.push_back({sealPdfOf(document.steps(), sized), sized.diameterMm,
                          pdfstamp::stampContents(request.noUpper ? QString() : request.upper, stampedDateText(request),
                                                  request.noLower ? QString() : request.lower),
                          {}, one.pdf.author.isEmpty() ? platform::accountFullName() : one.pdf.author, signing});
    }
    if (failedSeal)
        *failedSeal = -1;
    const bool signs = std::any_of(stamps.begin(), stamps.end(), [](const pdfstamp::SealStamp &s) { return s.signing.has_value(); });
    refuseForbidden(*doc, pdf, placements.size() == 1 && stamps.size() == 1 && signs && !pdf.flatten, signs, output);
    QString said;
    try {
        said = pdfs.saveStamped(*doc, placements, stamps,
                                pdf.flatten ? pdfstamp::StampMode::Flatten : pdfstamp::StampMode::Annotation, output, {});
    } catch (const pdfstamp::PdfProblem &problem) {
        // The key or its time stamp: the signed seal's own fault.
        using Kind = pdfstamp::PdfProblem::Kind;
        if (failedSeal && stamps.back().signing && (problem.kind == Kind::KeyRefused || problem.kind == Kind::TimeStampFailed))
            *failedSeal = int(first + count - 1);
        throw;
    }
    if (doc->repaired())
        notes << QStringLiteral("%1: PDF が壊れていたため、修復した写しに押印しました").arg(pdf.input);
    if (!said.isEmpty())
        notes << QStringLiteral("%1: %2").arg(pdf.input, said);
    return doc->contentHash();
}

// Where each update ends: after every signed seal, and after the last.
std::vector<size_t> updateEnds(const std::vector<PdfSeal> &seals) {
    std::vector<size_t> ends;
    for (size_t i = 0; i < seals.size(); ++i)
        if (seals[i].pdf.signing || i + 1 == seals.size())
            ends.push_back(i + 1);
    return ends;
}

QByteArray contentHashOfFile(const QString &path) {
    QFile file(platform::fileSystemPath(path));
    return file.open(QIODevice::ReadOnly) ? platform::contentHashOf(file) : QByteArray();
}

} // namespace

void stampPdf(const std::vector<PdfSeal> &seals, const exporting::OutputSize &size, FILE *note, int *failedSeal) {
    if (failedSeal)
        *failedSeal = -1;
    const PdfRequest &pdf = seals.front().pdf;
    const QString output = pdf.output.isEmpty() ? pdfstamp::stampedCopyPath(pdf.input) : pdf.output;
    const std::vector<size_t> ends = updateEnds(seals);
    try {
        // Said once the output is written: nothing before a refusal.
        QStringList notes;
        if (ends.size() == 1) {
            stampUpdate(seals, 0, seals.size(), pdf.input, output, size, notes, failedSeal);
            for (const QString &line : notes)
                say(note, line);
            return;
        }
        const RoutePlan plan = checkRoute(seals, size, output, failedSeal);
        notes = plan.notes;
        // Each update but the last into one scratch file beside the output
        // (the first copies the input, the next ones append to it), so that
        // the output is written once, whole, or not at all, and the route
        // needs one copy more on the disk at most. A killed run's folder is
        // removed by the next one (platform::ScratchFolder).
        QByteArray original; // the input as the first update read it
        const platform::ScratchFolder scratch(QFileInfo(platform::fileSystemPath(output)).absolutePath());
        if (!scratch.isValid())
            throw Problem(QStringLiteral("--output"),
                          QStringLiteral("%1 のフォルダに書き込めません: %2")
                              .arg(QDir::toNativeSeparators(output), scratch.failureReason()),
                          WriteFailed);
        QString from = pdf.input;
        for (size_t u = 0, first = 0; u < ends.size(); first = ends[u++]) {
            QString to = output;
            if (u + 1 < ends.size())
                to = scratch.filePath(QStringLiteral("route.pdf"));
            else if (contentHashOfFile(pdf.input) != original)
                throw Problem(QStringLiteral("--stamp-pdf"),
                              QStringLiteral("PDF %1 が押印の途中でほかのプログラムに変更されました。何も書いていません").arg(pdf.input),
                              WriteFailed);
            const QByteArray read = stampUpdate(seals, first, ends[u] - first, from, to, size, notes, failedSeal, plan);
            if (u == 0)
                original = read;
            from = to;
        }
        for (const QString &line : notes)
            say(note, line);
    } catch (const pdfstamp::PdfProblem &problem) {
        throw fromPdf(problem);
    }
}

QString readStandardInputLine(const QString &option, bool taken) {
    if (taken)
        throw Problem(option, QStringLiteral("標準入力はバッチファイルが使っています"));
    char line[4096] = {};
    if (!std::fgets(line, sizeof line, stdin))
        throw Problem(option, QStringLiteral("標準入力に行がありません"));
    QString text = QString::fromUtf8(line);
    while (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r')))
        text.chop(1);
    return text;
}

pdfstamp::SealSigning readSigningKey(const QString &key, const QString &option, bool standardInputTaken) {
    using Kind = pdfstamp::KeyName::Kind;
    const std::optional<pdfstamp::KeyName> name = pdfstamp::KeyName::parse(key);
    if (!name)
        throw Problem(option, QStringLiteral("'%1': pkcs11: の後は モジュール[;token=トークン名][;cert=証明書] です").arg(key));
    pdfstamp::SealSigning signing;
    if (name->kind == Kind::Store) {
        // Windows' certificate store: the store asks for what it needs (a smart card's PIN).
        signing.storeCertificate = name->storeCertificate;
        return signing;
    }
    if (name->kind == Kind::Token) {
        // Refused before the PIN is read: no PIN is asked for a key that cannot sign.
        if (!pdfstamp::kSignsWithTokens)
            throw Problem(option, QStringLiteral("この SEALDAY はトークン（PKCS#11）の鍵で署名できません。IC カードの鍵は "
                                                 "Windows の証明書ストアから store:拇印 か store:名前 で指定してください"
                                                 "（PKCS#12 のファイル .p12、.pfx でも署名できます）"));
        signing.tokenModule = name->tokenModule;
        signing.tokenLabel = name->tokenLabel;
        signing.tokenCertificate = name->tokenCertificate;
        if (signing.tokenModule.isEmpty())
            throw Problem(option, QStringLiteral("'%1': pkcs11: の後にトークンのモジュールを書いてください").arg(key));
    } else {
        try {
            signing.pkcs12 = pdfstamp::readKeyFile(platform::fileSystemPath(key), key);
        } catch (const pdfstamp::PdfProblem &problem) {
            throw Problem(option, problem.message());
        }
        signing.keyFile = key;
    }
    signing.password = readStandardInputLine(option, standardInputTaken);
    return signing;
}

using pdfstamp::SignatureCheck;

int verifySignatures(const QString &input, const QString &password, const QByteArray &trustedPem, bool offline, FILE *out) {
    try {
        const pdfstamp::Functions &pdfs = pdfstamp::functions();
        auto doc = pdfs.open(platform::fileSystemPath(input), password);
        pdfstamp::VerifyOptions options(trustedPem);
        options.offline = offline;
        const std::vector<SignatureCheck> checks = pdfs.checkSignatures(*doc, options);
        if (checks.empty()) {
            say(out, QStringLiteral("%1 には署名がありません").arg(input));
            return Success;
        }
        bool broken = false, look = false;
        QStringList lines;
        for (size_t i = 0; i < checks.size(); ++i) {
            const SignatureCheck::Verdict verdict = checks[i].verdict();
            broken = broken || verdict == SignatureCheck::Verdict::Broken;
            look = look || verdict == SignatureCheck::Verdict::NeedsLook;
            lines << signatureReport(int(i) + 1, checks[i]);
        }
        say(out, lines.join(QLatin1Char('\n')));
        return broken ? SignatureBroken : look ? SignatureNeedsLook : Success;
    } catch (const pdfstamp::PdfProblem &problem) {
        throw Problem(QStringLiteral("--verify"), QString(problem.message()).replace(QLatin1Char('\n'), QStringLiteral(": ")));
    }
}

QString printableCell(const QString &text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '\\': out += QStringLiteral("\\\\"); continue;
        case '\t': out += QStringLiteral("\\t"); continue;
        case '\n': out += QStringLiteral("\\n"); continue;
        case '\r': out += QStringLiteral("\\r"); continue;
        case 0: out += QStringLiteral("\\0"); continue;
        case 0x2028:
        case 0x2029: out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0')); continue;
        default: break;
        }
        if (c.category() == QChar::Other_Control) // C0, DEL and C1: all below U+0100
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

void listStamps(const QString &input, const QString &password, const QByteArray &trustedPem, FILE *out) {
    try {
        const pdfstamp::Functions &pdfs = pdfstamp::functions();
        auto doc = pdfs.open(platform::fileSystemPath(input), password);
        const std::vector<pdfstamp::ExistingStamp> stamps = pdfs.listStamps(*doc);
        // A signed seal's signer and verdict, as --verify says them.
        std::vector<SignatureCheck> checks;
        if (doc->isSigned() || std::any_of(stamps.begin(), stamps.end(), [](const auto &s) { return !s.signatureField.isEmpty(); }))
            checks = pdfs.checkSignatures(*doc, trustedPem);
        const auto signatureOf = [&](const pdfstamp::ExistingStamp &stamp) {
            if (stamp.signatureField.isEmpty())
                return QString();
            const auto check = std::find_if(checks.begin(), checks.end(), [&](const SignatureCheck &c) { return c.field == stamp.signatureField; });
            if (check == checks.end())
                return QStringLiteral("（署名 '%1' を確かめられません）").arg(stamp.signatureField);
            return QStringLiteral("%1（%2）").arg(check->signer.isEmpty() ? QStringLiteral("（不明）") : check->signer,
                                                  verdictWords(check->verdict()));
        };
        QString listing = QStringLiteral("page\tx\ty\twidth\theight\tauthor\tdate\tsealday\tsignature\tcontents\n");
        for (const pdfstamp::ExistingStamp &stamp : stamps)
            listing += QStringList{QString::number(stamp.page + 1), mm(stamp.boxMm.center().x()), mm(stamp.boxMm.center().y()),
                                   mm(stamp.boxMm.width()), mm(stamp.boxMm.height()), printableCell(stamp.author),
                                   stamp.date.isValid() ? stamp.date.toString(Qt::ISODate) : QString(),
                                   stamp.ours ? QStringLiteral("yes") : QStringLiteral("no"), printableCell(signatureOf(stamp)),
                                   printableCell(stamp.contents)}
                           .join(QLatin1Char('\t')) +
                       QLatin1Char('\n');
        listing.chop(1);
        say(out, listing);
    } catch (const pdfstamp::PdfProblem &problem) {
        throw Problem(QStringLiteral("--list-stamps"), QString(problem.message()).replace(QLatin1Char('\n'), QStringLiteral(": ")));
    }
}

} // namespace cli
