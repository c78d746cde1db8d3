/*
 * Turns the state of a PDF and its signatures into questions and sentences for the user, and hands
 * the answers back as plain values; nothing here writes a file or changes the PdfStampingDocument.
 * Opening repeats the read and the password prompt until a document comes or the user gives up. A
 * save first settles its target, then has the user confirm what it costs. Signatures are taken as
 * the document holds them at that moment, so a caller that relies on them waits for a running
 * check first.
 */
#include "pdfstampquestions.h"

#include "pdf/module.h"
#include "platform/boxes.h"
#include "platform/files.h"

#include <QLocale>
#include <QStringList>

namespace {

QString signerName(const pdfstamp::SignatureCheck &check) { return check.signer.isEmpty() ? check.field : check.signer; }

} // namespace

// The first attempt uses whatever `password` holds on entry. Each answer is stored there before
// the next attempt, so on success it is the password that opened the file, which later reads need.
// It must not be null.
std::unique_ptr<pdfstamp::PdfDocument> openAskingPassword(const QString &path, const PdfStampDialogs &dialogs,
                                                          QWidget *parent, QString *password) {
    std::unique_ptr<pdfstamp::PdfDocument> document;
    while (!document) {
        try {
            document = dialogs.openPdf ? dialogs.openPdf(path, *password) : pdfstamp::functions().open(path, *password);
        } catch (const pdfstamp::PdfProblem &problem) {
            using Kind = pdfstamp::PdfProblem::Kind;
            // Only the two password problems are worth another attempt; the others are shown and
            // end the loop.
            if (problem.kind != Kind::PasswordNeeded && problem.kind != Kind::WrongPassword) {
                platform::showErrorBox(problem.message());
                return nullptr;
            }
            // A missing password goes straight to the prompt; only a wrong one is reported first.
            if (problem.kind == Kind::WrongPassword)
                platform::showErrorBox(problem.message());
            const auto given =
                dialogs.askPassword(parent, QStringLiteral("PDF %1 はパスワードで保護されています。パスワード:").arg(shownFileName(path)));
            if (!given)
                return nullptr;
            *password = *given;
        }
    }
    if (document->certification() == pdfstamp::PdfDocument::Certification::NoChanges) {
        platform::showErrorBox(QStringLiteral("PDF %1 は作成者の証明署名によって変更が禁止されています").arg(shownFileName(path)));
        return nullptr;
    }
    if (document->repaired())
        platform::showMessageBox(QStringLiteral("PDF %1 は壊れているため、元のファイルには押印を書き加えられません。"
                                                "保存すると、修復した写しを別の名前で作ります")
                                     .arg(shownFileName(path)));
    return document;
}

std::optional<SaveTarget> askSaveTarget(QWidget *parent, const PdfStampDialogs &dialogs, const PdfStampingDocument &document) {
    const auto chosen = dialogs.askSavePath(parent, pdfstamp::stampedCopyPath(document.path()));
    if (!chosen)
        return std::nullopt;
    const auto identity = platform::fileIdentity(*chosen);
    // The target's identity is tested on its own first, because two missing identities would
    // compare equal. A new name gets both flags false, the file shown both true, another existing
    // file only `exists`.
    const SaveTarget target{*chosen, identity && identity == platform::fileIdentity(document.path()), identity.has_value()};
    if (const auto refused = pdfstamp::checkSaveTarget(document.path(), document.isRepaired(), *chosen)) {
        platform::showErrorBox(refused->message());
        return std::nullopt;
    }
    return target;
}

// The first no ends the questions. Flattening over the original of a certified, signed file with a
// broken signature brings all four in turn.
bool confirmStamping(const PdfStampingDocument &document, const SaveTarget &target, bool flatten, bool onlyASignature) {
    const QString name = shownFileName(document.path());
    if (document.certification() == pdfstamp::PdfDocument::Certification::FormsOnly && !onlyASignature &&
        !platform::askYesNo(QStringLiteral("PDF %1 には証明署名があり、押印すると証明が無効になります。\n押印しますか？").arg(name)))
        return false;
    if (flatten && document.isSigned() &&
        !platform::askYesNo(QStringLiteral("PDF %1 には署名があり、ページに描き込むと署名が無効になります。\n押印しますか？").arg(name)))
        return false;
    // A seal does not mend a signature that no longer holds: the user stamps knowing it.
    QStringList broken;
    for (const pdfstamp::SignatureCheck &check : document.signatures().checks)
        if (check.verdict() == pdfstamp::SignatureCheck::Verdict::Broken)
            broken << QStringLiteral("「%1」").arg(signerName(check));
    if (!broken.isEmpty() &&
        !platform::askYesNo(QStringLiteral("署名%1はすでに壊れています。押印しても直りません。続けますか？").arg(broken.join(QString()))))
        return false;
    // Comes before the test of `exists`, which holds for the original too: the user would
    // otherwise be asked about replacing the file, not about adding to it.
    if (target.original)
        return platform::askYesNo(QStringLiteral("元の PDF %1 に押印を書き加えます。よろしいですか？").arg(name));
    return !target.exists || platform::askYesNo(QStringLiteral("%1 は既に存在します。\n置き換えますか？").arg(shownFileName(target.path)));
}

QString shownTime(const QDateTime &t) {
    return t.isValid() ? QLocale::c().toString(t.toLocalTime(), QStringLiteral("yyyy-MM-dd HH:mm")) : QString();
}

// The name is the stamp's author, else the signer of its own signature; with neither, the seal is
// described as one whose owner is unknown.
QString whoseSeal(const PdfStampingDocument &document, const StampSource &source) {
    if (source.kind == StampSource::Kind::New)
        return document.author().isEmpty() ? QStringLiteral("まだ保存していない印影")
                                           : QStringLiteral("%1 の印影（未保存）").arg(document.author());
    QString who = source.stamp.author;
    if (who.isEmpty())
        if (const pdfstamp::SignatureCheck *check = document.signatureOf(source.stamp))
            who = check->signer;
    const QString seal = who.isEmpty() ? QStringLiteral("押した人の分からない印影") : QStringLiteral("%1 の印影").arg(who);
    // `created` wins over `date`. With neither valid, shownTime gives an empty string and the
    // brackets are left out.
    const QString made = shownTime(source.stamp.created.isValid() ? source.stamp.created : source.stamp.date);
    return made.isEmpty() ? seal : QStringLiteral("%1（%2）").arg(seal, made);
}

QString whyLocked(const PdfStampingDocument &document, const StampSource &source, const QString &change) {
    // Tested ahead of the kind: a signature's seal also counts as Theirs and would otherwise be
    // described as another program's stamp.
    if (!source.stamp.signatureField.isEmpty()) {
        const pdfstamp::SignatureCheck *check = document.signatureOf(source.stamp);
        return QStringLiteral("%1は署名「%2」の印影です。署名そのものなので、動かすことも削除することもできません")
            .arg(whoseSeal(document, source), check ? signerName(*check) : source.stamp.signatureField);
    }
    if (source.kind == StampSource::Kind::Theirs)
        return QStringLiteral("%1はほかのソフトで押されたものです。動かすことも削除することもできません").arg(whoseSeal(document, source));
    // `change` fills both %3: with 動かす the end reads 動かすとその署名が壊れるため、動かすことはできません.
    if (const pdfstamp::SignatureCheck *check = document.signatureCovering(source.stamp))
        return QStringLiteral("%1は、後の署名「%2」が署名した内容に入っています。%3とその署名が壊れるため、%3ことはできません")
            .arg(whoseSeal(document, source), signerName(*check), change);
    return {};
}
