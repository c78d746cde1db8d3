#pragma once

#include "pageitems.h"
#include "pagerenderer.h"
#include "stamping.h"
#include "platform/modules.h"

#include <memory>
#include <optional>

namespace pdfstamp {

// What reads and writes PDFs (qpdf) and renders them (Poppler) lives in a
// module of its own, loaded the first time a PDF is stamped: a program that
// only makes seals never loads those libraries, and starts as fast as it did
// without them.
struct Functions : platform::ModuleTable {
    std::unique_ptr<PdfDocument> (*open)(const QString &path, const QString &password);
    QString (*saveStamped)(PdfDocument &doc, const std::vector<Placement> &placements, const std::vector<SealStamp> &seals,
                           StampMode mode, const QString &outPath, const std::vector<StampEdit> &edits);
    std::unique_ptr<PageRenderer> (*makePageRenderer)(PageRenderer::Rendered rendered);
    // What stands on the pages already. Throw PdfProblem.
    std::vector<ExistingStamp> (*listStamps)(PdfDocument &doc);
    std::vector<FieldBox> (*formFields)(PdfDocument &doc);
    // Where `text` first stands on `page`, in seen millimetres (Poppler's text layer).
    std::optional<QRectF> (*findText)(PdfDocument &doc, const QString &password, int page, const QString &text);
    QImage (*stampPicture)(PdfDocument &doc, const QString &id, double dotsPerInch);
    std::vector<QImage> (*stampPictures)(PdfDocument &doc, const QStringList &ids, double dotsPerInch);
    std::vector<SignatureCheck> (*checkSignatures)(PdfDocument &doc, const VerifyOptions &options);
    // Opens the key (signing.openedKey, which saveStamped then signs with)
    // and says who signs with it, as its certificate says; throws PdfProblem (KeyRefused).
    QString (*openSigner)(SealSigning &signing);
    // The system store's certificates that can sign (Windows; none on Linux).
    std::vector<StoreSigningKey> (*storeSigningKeys)();
    // What a certificate file's first certificate says (PEM or DER); nothing when it holds none.
    std::optional<CertificateSummary> (*certificateSummary)(const QByteArray &bytes);
    // The drawn table cell where a seal of `sealMm` goes for the label
    // `text` on `page`: the cell holding it, or, when that is too small or
    // too flat for the seal, the cell below it (else to its right) that
    // fits; in seen millimetres. Nothing when the text or such a cell is not there.
    std::optional<QRectF> (*cellNearText)(PdfDocument &doc, const QString &password, int page, const QString &text,
                                          double sealMm);
};

// The module's functions, loaded on first use from beside the program (or
// where it is installed; SEALDAY_PDF_MODULE names another file). Throws
// PdfProblem when it cannot be loaded.
const Functions &functions();
// Nothing when the module loads; else what functions() would throw, in the
// words every part of the program uses for it.
std::optional<QString> unavailableReason();

} // namespace pdfstamp

// The module's one entry point.
extern "C" const platform::ModuleTable *sealday_pdf_functions();
