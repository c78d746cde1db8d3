/*
 * Turns the values of the PDF options into pages and positions, and stamps a seal onto a PDF with
 * them. The parse functions return nothing for text they cannot read and leave the message to the
 * caller; what depends on the document, such as whether a page exists, waits for stampPdf(). That
 * makes the seal, opens the file, works out pages and centres, applies the refusals and only then
 * saves. Page numbers count from 1 in a PageChoice and from 0 once pagesOf() has resolved them.
 */
#include "pdfrequest.h"

#include "pdf/module.h"
#include "platform/files.h"

#include <QLocale>

namespace cli {

namespace {

struct NamedPlace {
    const char *name;
    int column; // 0 left, 1 centre, 2 right
    int row;    // 0 top, 1 middle, 2 bottom
};
// Names must be lower case, because parsePlace() lowers the user's text before comparing. Both
// spellings of the centre are accepted, and placeChoices() lists the names in this order.
constexpr NamedPlace kPlaces[] = {{"top-left", 0, 0},    {"top", 1, 0},    {"top-right", 2, 0},
                                  {"left", 0, 1},        {"centre", 1, 1}, {"center", 1, 1},
                                  {"right", 2, 1},       {"bottom-left", 0, 2}, {"bottom", 1, 2},
                                  {"bottom-right", 2, 2}};

// What the document's state forbids, or allows only when asked: nothing
// is written then.
void refuseForbidden(const pdfstamp::PdfDocument &doc, const PdfRequest &pdf) {
    using C = pdfstamp::PdfDocument::Certification;
    const QString name = pdf.input;
    // This test and the next come before the look at `force`, so --force lifts neither: damage
    // needs --repair, and a certification that allows no changes is final.
    if (doc.repaired() && !pdf.repair)
        throw Problem(QStringLiteral("--stamp-pdf"),
                      QStringLiteral("PDF %1 は壊れているため、押印を書き加えられません（修復した写しに押印するには --repair）")
                          .arg(name));
    if (doc.certification() == C::NoChanges)
        throw Problem(QStringLiteral("--stamp-pdf"),
                      QStringLiteral("PDF %1 は作成者の証明署名によって変更が禁止されています").arg(name));
    if (pdf.force)
        return;
    if (doc.certification() == C::FormsOnly)
        throw Problem(QStringLiteral("--stamp-pdf"),
                      QStringLiteral("PDF %1 には証明署名があり、押印すると証明が無効になります（それでも押印するには --force）")
                          .arg(name));
    // Only flattening is stopped by a plain signature; a stamp added as an annotation to a signed
    // document passes.
    if (pdf.flatten && doc.isSigned())
        throw Problem(QStringLiteral("--flatten"),
                      QStringLiteral("PDF %1 には署名があり、ページに描き込むと署名が無効になります（それでも押印するには --force）")
                          .arg(name));
}

// The option a problem of the PDF part comes from.
Problem fromPdf(const pdfstamp::PdfProblem &problem) {
    using Kind = pdfstamp::PdfProblem::Kind;
    // The message may have several lines; joining them keeps the problem on one line of output.
    const QString why = QString(problem.message()).replace(QLatin1Char('\n'), QStringLiteral(": "));
    // A failed write is the one kind with its own exit code (1); the others keep Problem's
    // default, UsageError (2).
    if (problem.kind == Kind::WriteFailed)
        return Problem(QStringLiteral("--output"), why, WriteFailed);
    if (problem.kind == Kind::BadPlacement)
        return Problem(QStringLiteral("--at"), why);
    return Problem(QStringLiteral("--stamp-pdf"), why);
}

} // namespace

std::optional<PageChoice> parsePageChoice(const QString &text) {
    const QString t = text.trimmed().toLower();
    PageChoice choice;
    choice.text = text;
    if (t == QLatin1String("all")) {
        choice.kind = PageChoice::Kind::All;
    } else if (t == QLatin1String("last")) {
        choice.kind = PageChoice::Kind::Last;
    } else {
        bool ok = false;
        // Any integer is accepted here, even 0 or -3, since the page count is not known yet;
        // pagesOf() turns those down.
        choice.number = t.toInt(&ok);
        if (!ok)
            return std::nullopt;
    }
    return choice;
}

std::optional<std::vector<int>> pagesOf(const PageChoice &choice, int pageCount) {
    std::vector<int> pages;
    switch (choice.kind) {
    case PageChoice::Kind::All:
        for (int i = 0; i < pageCount; ++i)
            pages.push_back(i);
        break;
    case PageChoice::Kind::Last:
        pages.push_back(pageCount - 1);
        break;
    case PageChoice::Kind::Number:
        if (choice.number < 1 || choice.number > pageCount)
            return std::nullopt;
        // With 5 pages, "3" becomes index 2, while "6" was refused above.
        pages.push_back(choice.number - 1);
        break;
    }
    return pages;
}

std::optional<double> parseMillimetres(const QString &text) {
    bool ok = false;
    const double v = QLocale::c().toDouble(text.trimmed(), &ok);
    // An infinity or NaN would spread through every position computed from it. There is no range
    // check, so a negative number passes.
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}

QString placeChoices() {
    QStringList names;
    for (const NamedPlace &p : kPlaces)
        names << QString::fromLatin1(p.name);
    return QStringLiteral("X,Y（mm）か ") + names.join(QStringLiteral(", "));
}

std::optional<Place> parsePlace(const QString &text) {
    const QString t = text.trimmed().toLower();
    Place place;
    place.text = text;
    for (const NamedPlace &p : kPlaces) {
        if (t == QLatin1String(p.name)) {
            place.column = p.column;
            place.row = p.row;
            return place;
        }
    }
    // A comma always separates X from Y and the decimal sign is a point: "12,5" is x 12 and y 5,
    // "12.5,30" works, and "1,5,20" has three parts and is refused.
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
    // Coordinates are used as given; margin and ring size play no part.
    if (place.mm)
        return *place.mm;
    const double r = ringDiameterMm / 2;
    // The margin runs to the ring's edge, so the centre lies one radius further in. On a 210 x 297
    // page with margin 10 and a 12 mm ring, r is 6 and top-right gives (210 - 10 - 6, 10 + 6) =
    // (194, 16).
    auto along = [&](int where, double length) {
        return where == 0 ? marginMm + r : where == 1 ? length / 2 : length - marginMm - r;
    };
    return QPointF(along(place.column, pageMm.width()), along(place.row, pageMm.height()));
}

void stampPdf(const SealRequest &request, const PdfRequest &pdf, const exporting::OutputSize &size, FILE *note) {
    seal::SealDocument document(seal::SealDocument::History::None);
    makeSeal(request, document);
    try {
        const pdfstamp::Functions &pdfs = pdfstamp::functions();
        auto doc = pdfs.open(platform::fileSystemPath(pdf.input), pdf.password);
        const auto pages = pagesOf(pdf.pages, doc->pageCount());
        if (!pages)
            throw Problem(QStringLiteral("--page"), QStringLiteral("'%1' は %2 のページではありません（1〜%3、last、all）")
                                                        .arg(pdf.pages.text, pdf.input)
                                                        .arg(doc->pageCount()));
        std::vector<pdfstamp::Placement> placements;
        // Each page is measured by itself, so a named place stays right in a document of mixed
        // page sizes.
        for (int page : *pages)
            placements.push_back({page, centreOn(pdf.at, pdf.marginMm, doc->page(page).sizeMm, size.diameterMm)});
        // Encoded once and shared by all placements. A switched-off text goes into the contents as
        // an empty string, so that it does not name words the seal lacks.
        const pdfstamp::SealStamp stamp{
            exporting::encodeSealPdf(document.steps(), size), size.diameterMm,
            pdfstamp::stampContents(request.noUpper ? QString() : request.upper, stampedDateText(request),
                                    request.noLower ? QString() : request.lower),
            {}};
        const QString output = pdf.output.isEmpty() ? pdfstamp::stampedCopyPath(pdf.input) : pdf.output;
        // Must stay ahead of saveStamped(), so that a refused document leaves no output. The note
        // below it is then reached only when --repair was given.
        refuseForbidden(*doc, pdf);
        if (doc->repaired())
            say(note, QStringLiteral("%1: PDF が壊れています。修復した写しに押印します").arg(pdf.input));
        pdfs.saveStamped(*doc, placements, stamp,
                         pdf.flatten ? pdfstamp::StampMode::Flatten : pdfstamp::StampMode::Annotation, output);
    } catch (const pdfstamp::PdfProblem &problem) {
        // Only the PDF part's own errors are translated; the --page Problem thrown above already
        // names its option and passes through.
        throw fromPdf(problem);
    }
}

} // namespace cli
