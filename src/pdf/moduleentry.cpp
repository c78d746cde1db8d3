/*
 * Hands the program a table of this module's functions. The entries are matched to the members of
 * Functions by position, after the base table's version, so both lists must keep one order; the
 * table is static, so the returned pointer stays valid.
 */
#include "module.h"
#include "qpdfdocument.h"
#include "signatures.h"
#include "drawncells.h"

#include <QtGlobal>

extern "C" Q_DECL_EXPORT const platform::ModuleTable *sealday_pdf_functions() {
    static const pdfstamp::Functions functions{
        {SEALDAY_VERSION},
        [](const QString &path, const QString &password) { return pdfstamp::openDocument(path, password); },
        &pdfstamp::saveStamped,
        &pdfstamp::makePageRenderer,
        &pdfstamp::listStamps,
        &pdfstamp::formFields,
        &pdfstamp::findText,
        &pdfstamp::stampPicture,
        &pdfstamp::stampPictures,
        &pdfstamp::checkSignatures,
        &pdfstamp::openSigner,
        &pdfstamp::storeSigningKeys,
        &pdfstamp::certificateSummary,
        &pdfstamp::cellNearText,
    };
    return &functions;
}
