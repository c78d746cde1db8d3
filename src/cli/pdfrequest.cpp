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

// What the document's state forbids, or allows only when asked: nothing
// is written then. `onlyASignature`: the update adds one signed seal and
// nothing else, which a certification for forms and signing allows.
void refuseForbidden(const pdfstamp::PdfDocument &doc, const PdfRequest &pdf, bool onlyASignature) {
    using C = pdfstamp::PdfDocument::Certification;
    const QString name = pdf.input;
    if (doc.repaired() && !pdf.repair)
        throw Problem(QStringLiteral("--stamp-pdf"),
                      QStringLiteral("PDF %1 は壊れているため、押印を書き加えられません（修復した写しに押印するには --repair）")
                          .arg(name));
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
    return QStringLiteral("X,Y（mm）、field:欄の名前、text:文字、") + names.join(QStringLiteral(", "));
}

std::optional<Place> parsePlace(const QString &text) {
    const QString t = text.trimmed().toLower();
    Place place;
    place.text = text;
    for (const auto &[prefix, target] : {std::pair{QLatin1String("field:"), &place.field}, std::pair{QLatin1String("text:"), &place.word}}) {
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

// Every centre that a seal's places name on its pages.
std::vector<pdfstamp::Placement> placementsOf(pdfstamp::PdfDocument &doc, const PdfRequest &pdf, double diameterMm,
                                              int sealIndex) {
    const pdfstamp::Functions &pdfs = pdfstamp::functions();
    const auto pages = pagesOf(pdf.pages, doc.pageCount());
    if (!pages)
        throw Problem(QStringLiteral("--page"), QStringLiteral("'%1' は %2 のページではありません（1〜%3、last、all）")
                                                    .arg(pdf.pages.text, pdf.input)
                                                    .arg(doc.pageCount()));
    std::vector<pdfstamp::Placement> placements;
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
            placements.push_back({it->page, it->boxMm.center(), sealIndex});
            continue;
        }
        for (int page : *pages) {
            if (place.word) {
                const auto box = pdfs.findText(doc, pdf.password, page, *place.word);
                if (!box)
                    throw Problem(QStringLiteral("--at"),
                                  QStringLiteral("%1 の %2 ページに文字 '%3' がありません").arg(pdf.input).arg(page + 1).arg(*place.word));
                placements.push_back({page, box->center(), sealIndex});
            } else {
                placements.push_back({page, centreOn(place, pdf.marginMm, doc.page(page).sizeMm, diameterMm), sealIndex});
            }
        }
    }
    return placements;
}

} // namespace

namespace {

void makePdfSeal(const PdfSeal &one, seal::SealDocument &document) {
    if (isEmptySeal(one.seal) && !one.pdf.allowEmpty)
        throw Problem(QStringLiteral("--stamp-pdf"),
                      QStringLiteral("印影に日付も文字もありません（何もない印影を押すには --allow-empty）"));
    makeSeal(one.seal, document);
}

// The keys a route's seals sign with, as opened once for all its updates
// (a token logged in once); none for a seal unsigned or signed in the store.
using OpenedKeys = std::vector<std::shared_ptr<signing::Signer>>;

// Every seal of a route against the document as it was read, before the
// first update: its seal, places and pages, and its key opening. A seal
// that could not go in stops the whole route before anything is made.
OpenedKeys checkRoute(const std::vector<PdfSeal> &seals, const exporting::OutputSize &size, int *failedSeal) {
    OpenedKeys opened(seals.size());
    const PdfRequest &pdf = seals.front().pdf;
    const pdfstamp::Functions &pdfs = pdfstamp::functions();
    auto doc = pdfs.open(platform::fileSystemPath(pdf.input), pdf.password);
    for (size_t i = 0; i < seals.size(); ++i) {
        const PdfSeal &one = seals[i];
        if (failedSeal)
            *failedSeal = int(i);
        seal::SealDocument document(seal::SealDocument::History::None);
        makePdfSeal(one, document);
        const double diameterMm = sizeFor(one.seal, size).diameterMm;
        for (const pdfstamp::Placement &placement : placementsOf(*doc, one.pdf, diameterMm, 0))
            if (const auto problem = pdfstamp::checkPlacement(*doc, placement, diameterMm))
                throw *problem;
        // A key of the system's store may ask for its PIN itself: asked once, when it signs.
        if (one.pdf.signing && !one.pdf.signing->storeCertificate) {
            pdfstamp::SealSigning tried = *one.pdf.signing;
            pdfs.openSigner(tried);
            opened[i] = tried.openedKey;
        }
    }
    if (failedSeal)
        *failedSeal = -1;
    return opened;
}

// One update of seals from `input` to `output`, checked as a whole before
// anything is written; `first` is the index of its first seal among all.
// Returns the input's content hash as it was read.
QByteArray stampUpdate(const std::vector<PdfSeal> &seals, size_t first, size_t count, const QString &input,
                 const QString &output, const exporting::OutputSize &size, FILE *note, int *failedSeal,
                 const OpenedKeys &opened = {}) {
    const PdfRequest &pdf = seals.front().pdf;
    const pdfstamp::Functions &pdfs = pdfstamp::functions();
    auto doc = pdfs.open(platform::fileSystemPath(input), pdf.password);
    std::vector<pdfstamp::Placement> placements;
    std::vector<pdfstamp::SealStamp> stamps;
    for (size_t i = first; i < first + count; ++i) {
        const PdfSeal &one = seals[i];
        if (failedSeal)
            *failedSeal = int(i);
        const SealRequest &request = one.seal;
        seal::SealDocument document(seal::SealDocument::History::None);
        makePdfSeal(one, document);
        const exporting::OutputSize sized = sizeFor(request, size);
        const auto placed = placementsOf(*doc, one.pdf, sized.diameterMm, int(stamps.size()));
        placements.insert(placements.end(), placed.begin(), placed.end());
        std::optional<pdfstamp::SealSigning> signing = one.pdf.signing;
        if (signing && i < opened.size())
            signing->openedKey = opened[i];
        stamps.push_back({exporting::encodeSealPdf(document.steps(), sized), sized.diameterMm,
                          pdfstamp::stampContents(request.noUpper ? QString() : request.upper, stampedDateText(request),
                                                  request.noLower ? QString() : request.lower),
                          {}, one.pdf.author.isEmpty() ? platform::accountFullName() : one.pdf.author, signing});
    }
    if (failedSeal)
        *failedSeal = -1;
    refuseForbidden(*doc, pdf, placements.size() == 1 && stamps.size() == 1 && stamps.front().signing && !pdf.flatten);
    if (doc->repaired())
        say(note, QStringLiteral("%1: PDF が壊れています。修復した写しに押印します").arg(pdf.input));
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
    if (!said.isEmpty())
        say(note, QStringLiteral("%1: %2").arg(pdf.input, said));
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
        if (ends.size() == 1) {
            stampUpdate(seals, 0, seals.size(), pdf.input, output, size, note, failedSeal);
            return;
        }
        const OpenedKeys opened = checkRoute(seals, size, failedSeal);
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
            const QByteArray read = stampUpdate(seals, first, ends[u] - first, from, to, size, note, failedSeal, opened);
            if (u == 0)
                original = read;
            from = to;
        }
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

int verifySignatures(const QString &input, const QString &password, const QByteArray &trustedPem, FILE *out) {
    try {
        const pdfstamp::Functions &pdfs = pdfstamp::functions();
        auto doc = pdfs.open(platform::fileSystemPath(input), password);
        const std::vector<SignatureCheck> checks = pdfs.checkSignatures(*doc, trustedPem);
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

void listStamps(const QString &input, const QString &password, FILE *out) {
    try {
        const pdfstamp::Functions &pdfs = pdfstamp::functions();
        auto doc = pdfs.open(platform::fileSystemPath(input), password);
        const auto mm = [](double v) { return QString::number(v, 'f', 1); };
        // A tab or line break in a text would end its column.
        const auto cell = [](QString text) { return text.replace(QLatin1Char('\t'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' ')); };
        QString listing = QStringLiteral("page\tx\ty\tsize\tauthor\tdate\tsealday\tcontents\n");
        for (const pdfstamp::ExistingStamp &stamp : pdfs.listStamps(*doc))
            listing += QStringList{QString::number(stamp.page + 1), mm(stamp.boxMm.center().x()), mm(stamp.boxMm.center().y()),
                                   mm(stamp.boxMm.width()), cell(stamp.author),
                                   stamp.date.isValid() ? stamp.date.toString(Qt::ISODate) : QString(),
                                   stamp.ours ? QStringLiteral("yes") : QStringLiteral("no"), cell(stamp.contents)}
                           .join(QLatin1Char('\t')) +
                       QLatin1Char('\n');
        listing.chop(1);
        say(out, listing);
    } catch (const pdfstamp::PdfProblem &problem) {
        throw Problem(QStringLiteral("--list-stamps"), QString(problem.message()).replace(QLatin1Char('\n'), QStringLiteral(": ")));
    }
}

} // namespace cli
