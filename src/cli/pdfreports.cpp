/*
 * Prints what the PDF module finds in a document: the check of each signature, or a table of its
 * stamps. Both functions open the file through pdfstamp::functions() and put the whole text
 * together before they say it, so a PdfProblem on the way leaves no half-printed report. It goes
 * on to the caller as a Problem under the command's own option.
 */
#include "pdfrequest.h"

#include "pdfplan.h"
#include "signaturewords.h"
#include "pdf/module.h"
#include "platform/paths.h"

#include <algorithm>
#include <cstdio>

// --verify and --list-stamps: what a PDF's signatures and stamps say, printed.
namespace cli {

using pdfstamp::SignatureCheck;

int verifySignatures(const QString &input, const QString &password, const QByteArray &trustedPem, bool offline, FILE *out) {
    try {
        const pdfstamp::Functions &pdfs = pdfstamp::functions();
        auto doc = pdfs.open(platform::fileSystemPath(input), password);
        pdfstamp::VerifyOptions options(trustedPem);
        options.offline = offline;
        const std::vector<SignatureCheck> checks = pdfs.checkSignatures(*doc, options);
        // No signature at all is not a failure: the exit code is the same as when each one holds.
        if (checks.empty()) {
            say(out, QStringLiteral("%1 には署名がありません").arg(input));
            return Success;
        }
        // The worst verdict decides the exit code, whatever the order: NeedsLook then Broken still
        // gives SignatureBroken.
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
        // Line breaks in the message become ": " so that it stays on one line.
        throw Problem(QStringLiteral("--verify"), QString(problem.message()).replace(QLatin1Char('\n'), QStringLiteral(": ")));
    }
}

void listStamps(const QString &input, const QString &password, const QByteArray &trustedPem, FILE *out) {
    try {
        const pdfstamp::Functions &pdfs = pdfstamp::functions();
        auto doc = pdfs.open(platform::fileSystemPath(input), password);
        const std::vector<pdfstamp::ExistingStamp> stamps = pdfs.listStamps(*doc);
        // A signed seal's signer and verdict, as --verify says them.
        std::vector<SignatureCheck> checks;
        // With no signature in the document and no stamp naming a signature field, nothing is
        // checked; signatureOf then returns before it searches the empty `checks`.
        if (doc->isSigned() || std::any_of(stamps.begin(), stamps.end(), [](const auto &s) { return !s.signatureField.isEmpty(); }))
            checks = pdfs.checkSignatures(*doc, trustedPem);
        // A stamp and its check are matched by the field's name. A field without a check is said
        // to be unconfirmed, not left empty, as empty means a plain stamp.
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
        // The cells must keep the header's order. Pages count from 0 here and from 1 in the
        // listing; x and y are the box's centre, so a box from 20 to 30 mm gives 25.0.
        for (const pdfstamp::ExistingStamp &stamp : stamps)
            listing += QStringList{QString::number(stamp.page + 1), mm(stamp.boxMm.center().x()), mm(stamp.boxMm.center().y()),
                                   mm(stamp.boxMm.width()), mm(stamp.boxMm.height()), printableCell(stamp.author),
                                   stamp.date.isValid() ? stamp.date.toString(Qt::ISODate) : QString(),
                                   stamp.ours ? QStringLiteral("yes") : QStringLiteral("no"), printableCell(signatureOf(stamp)),
                                   printableCell(stamp.contents)}
                           .join(QLatin1Char('\t')) +
                       QLatin1Char('\n');
        // Drops the last line break; without stamps the header alone is left.
        listing.chop(1);
        say(out, listing);
    } catch (const pdfstamp::PdfProblem &problem) {
        throw Problem(QStringLiteral("--list-stamps"), QString(problem.message()).replace(QLatin1Char('\n'), QStringLiteral(": ")));
    }
}

} // namespace cli
