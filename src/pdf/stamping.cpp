/*
 * Saves an opened PDF with seals added, moved or taken out. saveStamped checks the request and
 * opens the signing key, lets a Stamper change the document's objects, then has writeStamped turn
 * those changes into bytes. A sound file keeps its original bytes and gets an increment after
 * them, signed last when a seal asks for it; a repaired file is written whole. The content hash
 * taken at opening is compared again during the save, and a difference ends in a Changed problem.
 */
#include "stamping.h"

#include "increment.h"
#include "signatures.h"
#include "stamper.h"

#include "platform/files.h"

#include <QFileInfo>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <map>

namespace pdfstamp {

namespace {

QString changedMessage(const PdfDocument &doc) {
    return QStringLiteral("PDF %1 は開いた後にほかのプログラムで変更されています。開き直してから押印してください")
        .arg(QFileInfo(doc.path()).fileName());
}

PdfProblem writeProblem(const QString &path, const platform::WriteFailure &failure) {
    const QString name = QFileInfo(path).fileName();
    const QString what = failure.step == platform::WriteFailure::Step::Create
                             ? QStringLiteral("ファイル %1 を作成できません").arg(name)
                             : QStringLiteral("ストリームへの書き込みエラー");
    return {PdfProblem::Kind::WriteFailed, what + QLatin1Char('\n') + failure.reason};
}

// The original's bytes, then `tail`; `changed` tells when the original no
// longer holds what was read.
platform::ContentWriter copyThen(QpdfDocument &doc, const QByteArray &tail, bool &changed) {
    // The writer owns a copy of `tail` but holds references to `doc` and `changed`, so both must
    // outlive it. `changed` means something only once the writer has run.
    return [&doc, tail, &changed](QIODevice &out) -> std::optional<QString> {
        QIODevice &original = doc.file();
        changed = original.size() != doc.fileSize();
        if (changed)
            return platform::changedSinceReadReason();
        platform::clearSystemError();
        if (!original.seek(0))
            return platform::fileFailure(original);
        platform::ContentHash hash;
        QByteArray chunk;
        // `left` falls by what was really read, so a short read just costs another round. 2.5 MiB
        // goes as 1, 1 and 0.5 MiB. An empty chunk while bytes are still due is a failure, end of
        // file included.
        for (qint64 left = doc.fileSize(); left > 0; left -= chunk.size()) {
            platform::clearSystemError();
            chunk = original.read(std::min<qint64>(left, qint64(1) << 20));
            if (chunk.isEmpty())
                return platform::fileFailure(original);
            hash.add(chunk);
            platform::clearSystemError();
            if (out.write(chunk) != chunk.size())
                return platform::fileFailure(out);
        }
        // The size test above misses an edit that keeps the length; the hash of the bytes just
        // copied finds it. It comes before `tail` is written, as the offsets in `tail` fit only
        // the original that was read.
        changed = hash.result() != doc.contentHash();
        if (changed)
            return platform::changedSinceReadReason();
        platform::clearSystemError();
        if (out.write(tail) != tail.size())
            return platform::fileFailure(out);
        return std::nullopt;
    };
}

} // namespace

#if !SEALDAY_PDF_SIGNING
std::shared_ptr<signing::Signer> openSigningKey(const SealSigning &) {
    throw PdfProblem(PdfProblem::Kind::KeyRefused, QStringLiteral("この SEALDAY は PDF に署名できません（署名の部分なしで作られています）"));
}
QString signerCommonName(const signing::Signer &) { return {}; }
QString signIncrement(QpdfDocument &, QByteArray &, const SealSigning &signing, const signing::Signer &) {
    // Called for its throw: `increment` stays untouched and the return below is never reached.
    openSigningKey(signing);
    return {};
}
QString openSigner(SealSigning &signing) {
    openSigningKey(signing);
    return {};
}
std::vector<StoreSigningKey> storeSigningKeys() { return {}; }
std::vector<SignatureCheck> checkSignatures(PdfDocument &, const VerifyOptions &) {
    throw PdfProblem(PdfProblem::Kind::NotAllowed, QStringLiteral("この SEALDAY は署名を確かめられません（署名の部分なしで作られています）"));
}
std::optional<CertificateSummary> certificateSummary(const QByteArray &) { return std::nullopt; }
#endif

const SealSigning *signingOf(const std::vector<SealStamp> &seals) {
    // The first seal with signing data wins. The pointer goes into `seals`, so it holds only while
    // that vector lives unchanged.
    for (const SealStamp &seal : seals)
        if (seal.signing)
            return &*seal.signing;
    return nullptr;
}

// A signature covers the file as it is, and one update at a time; the key
// is opened first, and once: a wrong password or an expired certificate
// writes nothing. None when the update signs nothing.
std::shared_ptr<signing::Signer> refuseUnsignable(QpdfDocument &doc, const std::vector<SealStamp> &seals, StampMode mode) {
    const SealSigning *signing = signingOf(seals);
    if (!signing)
        return nullptr;
    const QString name = QFileInfo(doc.path()).fileName();
    // This and the two refusals below come before the key is opened, so no password or PIN is used
    // on an update that cannot be signed.
    if (std::count_if(seals.begin(), seals.end(), [](const SealStamp &s) { return s.signing.has_value(); }) > 1)
        throw PdfProblem(PdfProblem::Kind::BadPlacement, QStringLiteral("一度に署名できる印影は一つです"));
    // writeStamped writes a repaired file whole, on a branch that never calls signIncrement.
    if (doc.repaired())
        throw PdfProblem(PdfProblem::Kind::Damaged, QStringLiteral("PDF %1 は壊れているため、署名できません").arg(name));
    if (mode == StampMode::Flatten)
        throw PdfProblem(PdfProblem::Kind::BadPlacement, QStringLiteral("署名付きの印影は本文に埋め込めません"));
    return openSigningKey(*signing);
}

namespace {

// The update written: appended to the original or after a copy of its
// bytes, or, for a damaged file, qpdf's repaired reading written whole.
// Returns what the signature's maker says the user should know.
QString writeStamped(QpdfDocument &doc, Stamper &stamper, const std::vector<SealStamp> &seals,
                     const signing::Signer *key, const QString &outPath) {
    QPDF &q = doc.qpdf();
    const auto target = platform::fileIdentity(outPath);
    // Identities are compared instead of paths, since two spellings may name one file. `target` is
    // tested first so that two unset identities do not count as the same file.
    const bool inPlace = target && target == platform::fileIdentity(doc.path());
    std::optional<platform::WriteFailure> failure;
    bool changed = false;
    QString note;
    if (!doc.repaired()) {
        const std::optional<LastXref> last = findLastXref(doc.file());
        if (!last) // found at opening: the file changed since
            throw PdfProblem{PdfProblem::Kind::Changed, changedMessage(doc)};
        // The increment is built for the original's length, as its objects land after those bytes.
        // Signing comes after it because the byte range and the CMS need the finished bytes;
        // signIncrement fills them into `increment` itself.
        QByteArray increment = buildIncrement(q, stamper.objectsToWrite(), doc.fileSize(), *last);
        if (stamper.signature().isInitialized())
            note = signIncrement(doc, increment, *signingOf(seals), *key);
        failure = inPlace ? platform::appendToFile(outPath, doc.fileSize(), doc.contentHash(), doc.readStamp(), increment)
                          : platform::writeFileSafely(outPath, copyThen(doc, increment, changed));
    } else {
        // Damaged: qpdf's repaired reading, written whole (encrypted as it
        // was) to a new file, from the bytes that were read.
        QPDFWriter writer(q);
        writer.setOutputMemory();
        writer.write();
        // Compared after the writer has run, because qpdf reads objects from the file as it needs
        // them. The output is still in memory here, so a mismatch leaves `outPath` untouched.
        if (platform::contentHashOf(doc.file()) != doc.contentHash())
            throw PdfProblem{PdfProblem::Kind::Changed, changedMessage(doc)};
        const auto buffer = writer.getBufferSharedPointer();
        failure = platform::writeFileSafely(
            outPath, QByteArray(reinterpret_cast<const char *>(buffer->getBuffer()), qsizetype(buffer->getSize())));
    }
    // copyThen reports a changed original through the flag, appendToFile through the failure's
    // step. Both are tested before the general failure, or a changed original would be shown as a
    // write error.
    if (changed || (failure && failure->step == platform::WriteFailure::Step::Changed))
        throw PdfProblem{PdfProblem::Kind::Changed, changedMessage(doc)};
    if (failure)
        throw writeProblem(outPath, *failure);
    return note;
}

} // namespace

QString saveStamped(PdfDocument &opened, const std::vector<Placement> &placements, const std::vector<SealStamp> &seals,
                 StampMode mode, const QString &outPath, const std::vector<StampEdit> &edits) {
    QpdfDocument &doc = held(opened);
    // An edit names a seal already on the page, whose ring size is not known here, so its new
    // place is checked with a diameter of 0.
    for (const StampEdit &edit : edits)
        if (edit.moveTo)
            if (auto problem = checkPlacement(doc, *edit.moveTo, 0))
                throw *problem;
    const std::shared_ptr<signing::Signer> key = refuseUnsignable(doc, seals, mode);
    // Must come before ringDiameterMm, which takes a valid index. With two seals, 0 and 1 pass
    // while -1 and 2 are refused.
    for (const Placement &p : placements)
        if (p.seal < 0 || size_t(p.seal) >= seals.size())
            throw PdfProblem(PdfProblem::Kind::BadPlacement, QStringLiteral("押す印影がありません"));
    try {
        std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(doc.qpdf()).getAllPages();
        Stamper stamper(doc, seals, pages, key ? signerCommonName(*key) : QString());
        // Each ring wholly on its page, at the size its seal's picture has.
        for (const Placement &p : placements)
            if (auto problem = checkPlacement(doc, p, stamper.ringDiameterMm(p.seal)))
                throw *problem;
        // The last refusal before `stamper` starts changing the document's objects.
        if (auto problem = checkSaveTarget(doc.path(), doc.repaired(), outPath))
            throw *problem;
        for (const StampEdit &edit : edits)
            stamper.change(pages, doc, edit);
        // Each page is handled in one call with all its new seals, in the order given. Placements
        // on pages 2, 0, 2 become page 0 with the second, then page 2 with the first and third.
        std::map<int, std::vector<Placement>> byPage;
        for (const Placement &p : placements)
            byPage[p.page].push_back(p);
        for (const auto &[index, onPage] : byPage) {
            if (mode == StampMode::Annotation)
                stamper.annotate(pages.at(size_t(index)), doc.page(index), onPage);
            else
                stamper.flatten(pages.at(size_t(index)), doc.page(index), onPage);
        }
        // Asked once the signature's field is in the form, and skipped when nothing was signed.
        const bool unseenInPoppler = stamper.signature().isInitialized() && stamper.appearancesLeftToViewers(doc.isSigned());
        QString note = writeStamped(doc, stamper, seals, key.get(), outPath);
        if (unseenInPoppler) {
            if (!note.isEmpty())
                note += QLatin1Char('\n');
            note += QStringLiteral("この PDF はフォームの表示を閲覧ソフトに任せる設定（NeedAppearances）のまま署名されているため、"
                                   "Poppler を使う閲覧ソフトでは署名した印影が表示されません");
        }
        return note;
    } catch (const PdfProblem &) {
        // Keeps its own kind and message; other standard exceptions, such as qpdf's, become
        // Unreadable below.
        throw;
    } catch (const std::exception &e) {
        throw PdfProblem{PdfProblem::Kind::Unreadable, QStringLiteral("PDF %1 を読めません\n%2")
                                                           .arg(QFileInfo(doc.path()).fileName(), QString::fromStdString(e.what()))};
    }
}

} // namespace pdfstamp
