#include "pdfrequest.h"

#include "pdfplan.h"
#include "pdf/module.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/scratchfolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <mutex>

// Stamping a request's seals onto its PDF: the document's refusals, a
// route's plan, its updates, and the one write of the output.
namespace cli {

namespace {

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

// Nothing to see: a seal without its date, both texts and a signature.
bool isEmptySeal(const SealRequest &seal) {
    return stampedDateText(seal).trimmed().isEmpty() && (seal.noUpper || seal.upper.trimmed().isEmpty()) &&
           (seal.noLower || seal.lower.trimmed().isEmpty()) && seal.strokes.empty();
}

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
                     int *failedSeal, SigningKeys &keys) {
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
        if (one.pdf.signing && !one.pdf.signing->storeCertificate)
            plan.opened[i] = keys.open(*one.pdf.signing);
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
                       SigningKeys &keys, RoutePlan plan = {}) {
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
        stamps.push_back({sealPdfOf(document.steps(), sized),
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
        // Opened where saveStamped would open it, after all it refuses first.
        std::optional<pdfstamp::SealSigning> &signing = stamps.back().signing;
        if (signing && !signing->openedKey && !signing->storeCertificate && !pdf.flatten && !doc->repaired())
            signing->openedKey = keys.open(*signing);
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

// Whether the route's scratch file may take the output's place by a rename
// and keep all that writing the output itself keeps: no file there yet, or
// a regular one (no link, FIFO or device) that may be written, on the
// scratch folder's file system. Else the output is written as a copy.
bool replaceableByScratch(const QString &output, const platform::ScratchFolder &scratch) {
    const QFileInfo target(platform::fileSystemPath(output));
    if (target.isSymLink() || target.isJunction())
        return false;
    if (!target.exists())
        return QFile::encodeName(target.fileName()).size() <= platform::maxFileNameBytes(target.absolutePath());
    constexpr QFileDevice::Permissions anyWrite = QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther;
    if (!target.isFile() || !target.isWritable() || !(target.permissions() & anyWrite))
        return false;
    const auto there = platform::fileIdentity(target.absoluteFilePath()),
               here = platform::fileIdentity(scratch.filePath(QLatin1String(platform::kScratchLockName)));
    return there && here && there->device == here->device;
}

// The route's finished scratch file put in the output's place in one step,
// with the permissions the output had (a new file's otherwise). Its bytes
// are on the disk already: every update syncs what it wrote.
void replaceOutput(const QString &written, const QString &output) {
    const QFileInfo target(platform::fileSystemPath(output));
    const auto failed = [&](const QString &reason) {
        return Problem(QStringLiteral("--output"),
                       QStringLiteral("ファイル %1 を作成できません: %2").arg(target.fileName(), reason), WriteFailed);
    };
    QFile file(written);
    platform::clearSystemError();
    if (!file.setPermissions(target.exists() ? target.permissions() : platform::newFilePermissions()))
        throw failed(platform::fileFailure(file));
    if (const auto reason = platform::replaceFile(written, target.absoluteFilePath()))
        throw failed(*reason);
}

} // namespace

std::shared_ptr<signing::Signer> SigningKeys::open(const pdfstamp::SealSigning &signing) {
    if (signing.openedKey)
        return signing.openedKey;
    const auto same = [&](const Opened &known) {
        const pdfstamp::SealSigning &k = known.key;
        return k.storeCertificate == signing.storeCertificate && k.pkcs12 == signing.pkcs12 && k.keyFile == signing.keyFile &&
               k.password == signing.password && k.tokenModule == signing.tokenModule && k.tokenLabel == signing.tokenLabel &&
               k.tokenCertificate == signing.tokenCertificate;
    };
    auto known = std::find_if(m_keys.begin(), m_keys.end(), same);
    if (known == m_keys.end()) {
        Opened opened{signing, nullptr, std::nullopt};
        try {
            pdfstamp::SealSigning tried = signing;
            pdfstamp::functions().openSigner(tried);
            opened.opened = tried.openedKey;
        } catch (const pdfstamp::PdfProblem &problem) {
            opened.refusal = problem;
        }
        known = m_keys.insert(m_keys.end(), std::move(opened));
    }
    if (known->refusal)
        throw *known->refusal;
    return known->opened;
}

void stampPdf(const std::vector<PdfSeal> &seals, const exporting::OutputSize &size, FILE *note, int *failedSeal) {
    SigningKeys keys;
    stampPdf(seals, size, note, failedSeal, keys);
}

void stampPdf(const std::vector<PdfSeal> &seals, const exporting::OutputSize &size, FILE *note, int *failedSeal,
              SigningKeys &keys) {
    if (failedSeal)
        *failedSeal = -1;
    const PdfRequest &pdf = seals.front().pdf;
    const QString output = pdf.output.isEmpty() ? pdfstamp::stampedCopyPath(pdf.input) : pdf.output;
    const std::vector<size_t> ends = updateEnds(seals);
    try {
        // Said once the output is written: nothing before a refusal.
        QStringList notes;
        if (ends.size() == 1) {
            stampUpdate(seals, 0, seals.size(), pdf.input, output, size, notes, failedSeal, keys);
            for (const QString &line : notes)
                say(note, line);
            return;
        }
        const RoutePlan plan = checkRoute(seals, size, output, failedSeal, keys);
        notes = plan.notes;
        // Every update into one scratch file beside the output (the first
        // copies the input, the next ones append to it), which then takes
        // the output's place in one step: the output is written once,
        // whole, or not at all, and the route needs one copy on the disk.
        // An output a rename would not write as it is written (a link, a
        // FIFO, a read-only file) gets the last update as a copy, as one
        // update would. A killed run's folder is removed by the next one
        // (platform::ScratchFolder).
        QByteArray original; // the input as the first update read it
        const platform::ScratchFolder scratch(QFileInfo(platform::fileSystemPath(output)).absolutePath());
        if (!scratch.isValid())
            throw Problem(QStringLiteral("--output"),
                          QStringLiteral("%1 のフォルダに書き込めません: %2")
                              .arg(QDir::toNativeSeparators(output), scratch.failureReason()),
                          WriteFailed);
        const QString route = scratch.filePath(QStringLiteral("route.pdf"));
        QString from = pdf.input;
        bool replaces = false;
        for (size_t u = 0, first = 0; u < ends.size(); first = ends[u++]) {
            QString to = route;
            if (u + 1 == ends.size()) {
                if (contentHashOfFile(pdf.input) != original)
                    throw Problem(QStringLiteral("--stamp-pdf"),
                                  QStringLiteral("PDF %1 が押印の途中でほかのプログラムに変更されました。何も書いていません").arg(pdf.input),
                                  WriteFailed);
                replaces = replaceableByScratch(output, scratch);
                if (!replaces)
                    to = output;
            }
            const QByteArray read = stampUpdate(seals, first, ends[u] - first, from, to, size, notes, failedSeal, keys, plan);
            if (u == 0)
                original = read;
            from = to;
        }
        if (replaces)
            replaceOutput(route, output);
        for (const QString &line : notes)
            say(note, line);
    } catch (const pdfstamp::PdfProblem &problem) {
        throw fromPdf(problem);
    }
}

} // namespace cli
