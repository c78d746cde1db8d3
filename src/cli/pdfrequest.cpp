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
constexpr NamedPlace kPlaces[] = {{"top-left", 0, 0},    {"top", 1, 0},    {"top-right", 2, 0},
                                  {"left", 0, 1},        {"centre", 1, 1}, {"center", 1, 1},
                                  {"right", 2, 1},       {"bottom-left", 0, 2}, {"bottom", 1, 2},
                                  {"bottom-right", 2, 2}};

std::optional<double> millimetres(const QString &text) {
    bool ok = false;
    const double v = QLocale::c().toDouble(text.trimmed(), &ok);
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}

// What the document's state forbids, or allows only when asked: nothing
// is written then.
std::optional<Problem> refusedStamp(const pdfstamp::PdfDocument &doc, const PdfRequest &pdf) {
    using C = pdfstamp::PdfDocument::Certification;
    const QString name = pdf.input;
    if (doc.repaired() && !pdf.repair)
        return Problem{QStringLiteral("--stamp-pdf"),
                       QStringLiteral("PDF %1 は壊れているため、押印を書き加えられません（修復した写しに押印するには --repair）")
                           .arg(name)};
    if (doc.certification() == C::NoChanges)
        return Problem{QStringLiteral("--stamp-pdf"),
                       QStringLiteral("PDF %1 は作成者の証明署名によって変更が禁止されています").arg(name)};
    if (pdf.force)
        return std::nullopt;
    if (doc.certification() == C::FormsOnly)
        return Problem{QStringLiteral("--stamp-pdf"),
                       QStringLiteral("PDF %1 には証明署名があり、押印すると証明が無効になります（それでも押印するには --force）")
                           .arg(name)};
    if (pdf.flatten && doc.isSigned())
        return Problem{QStringLiteral("--flatten"),
                       QStringLiteral("PDF %1 には署名があり、ページに描き込むと署名が無効になります（それでも押印するには --force）")
                           .arg(name)};
    return std::nullopt;
}

} // namespace

std::optional<std::vector<int>> parsePages(const QString &text, int pageCount) {
    const QString t = text.trimmed().toLower();
    std::vector<int> pages;
    if (t == QLatin1String("all")) {
        for (int i = 0; i < pageCount; ++i)
            pages.push_back(i);
        return pages;
    }
    if (t == QLatin1String("last"))
        return std::vector<int>{pageCount - 1};
    bool ok = false;
    const int n = t.toInt(&ok);
    if (!ok || n < 1 || n > pageCount)
        return std::nullopt;
    return std::vector<int>{n - 1};
}

QString placeChoices() {
    QStringList names;
    for (const NamedPlace &p : kPlaces)
        names << QString::fromLatin1(p.name);
    return QStringLiteral("X,Y（mm）か ") + names.join(QStringLiteral(", "));
}

std::optional<QPointF> parsePlace(const QString &text, double marginMm, QSizeF pageMm, double ringDiameterMm) {
    const QString t = text.trimmed().toLower();
    for (const NamedPlace &p : kPlaces) {
        if (t != QLatin1String(p.name))
            continue;
        const double r = ringDiameterMm / 2;
        auto along = [&](int where, double length) {
            return where == 0 ? marginMm + r : where == 1 ? length / 2 : length - marginMm - r;
        };
        return QPointF(along(p.column, pageMm.width()), along(p.row, pageMm.height()));
    }
    const QStringList xy = t.split(QLatin1Char(','));
    if (xy.size() != 2)
        return std::nullopt;
    const auto x = millimetres(xy[0]), y = millimetres(xy[1]);
    if (!x || !y)
        return std::nullopt;
    return QPointF(*x, *y);
}

std::optional<Problem> stampPdf(const SealRequest &request, const PdfRequest &pdf, const exporting::OutputSize &size,
                                FILE *note) {
    seal::SealDocument document(seal::SealDocument::History::None);
    if (auto problem = makeSeal(request, document))
        return problem;
    try {
        const pdfstamp::Functions &pdfs = pdfstamp::functions();
        auto doc = pdfs.open(platform::fileSystemPath(pdf.input), pdf.password);
        const auto pages = parsePages(pdf.pages, doc->pageCount());
        if (!pages)
            return Problem{QStringLiteral("--page"), QStringLiteral("'%1' は %2 のページではありません（1〜%3、last、all）")
                                                         .arg(pdf.pages, pdf.input)
                                                         .arg(doc->pageCount())};
        std::vector<pdfstamp::Placement> placements;
        for (int page : *pages) {
            const auto centre = parsePlace(pdf.at, pdf.marginMm, doc->page(page).sizeMm, size.diameterMm);
            if (!centre)
                return Problem{QStringLiteral("--at"), QStringLiteral("'%1' は %2 のどれでもありません").arg(pdf.at, placeChoices())};
            placements.push_back({page, *centre});
            if (auto problem = pdfstamp::checkPlacement(*doc, placements.back(), size.diameterMm))
                return Problem{QStringLiteral("--at"), problem->message};
        }
        pdfstamp::SealStamp stamp;
        stamp.sealPdf = exporting::encodeSealPdf(document.steps(), size);
        stamp.ringDiameterMm = size.diameterMm;
        stamp.contents = pdfstamp::stampContents(request.noUpper ? QString() : request.upper, stampedDateText(request),
                                                 request.noLower ? QString() : request.lower);
        const QString output = pdf.output.isEmpty() ? pdfstamp::stampedCopyPath(pdf.input) : pdf.output;
        if (auto problem = refusedStamp(*doc, pdf))
            return problem;
        if (doc->repaired())
            say(note, QStringLiteral("%1: PDF が壊れています。修復した写しに押印します").arg(pdf.input));
        pdfs.saveStamped(*doc, placements, stamp,
                         pdf.flatten ? pdfstamp::StampMode::Flatten : pdfstamp::StampMode::Annotation, output);
    } catch (const pdfstamp::PdfProblem &problem) {
        const bool written = problem.kind == pdfstamp::PdfProblem::Kind::WriteFailed;
        return Problem{written ? QStringLiteral("--output") : QStringLiteral("--stamp-pdf"),
                       QString(problem.message).replace(QLatin1Char('\n'), QStringLiteral(": ")),
                       written ? WriteFailed : UsageError};
    }
    return std::nullopt;
}

} // namespace cli
