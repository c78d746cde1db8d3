/*
 * Loads the PDF module on first use, keeps its function table for later calls, and reports a
 * failed load as an exception or as text.
 */
#include "module.h"

namespace pdfstamp {

const Functions &functions() {
    static const Functions *loaded = nullptr;
    if (loaded)
        return *loaded;
    QString why;
    const platform::ModuleTable *table =
        platform::loadModule(QStringLiteral("sealday-pdf"), "sealday_pdf_functions", "SEALDAY_PDF_MODULE", &why);
    if (!table)
        throw PdfProblem{PdfProblem::Kind::Unreadable,
                         QStringLiteral("PDF を扱う部分（sealday-pdf）を読み込めません\n%1").arg(why)};
    // Set only on success, so a failed load is tried again at the next call.
    loaded = static_cast<const Functions *>(table);
    return *loaded;
}

std::optional<QString> unavailableReason() {
    try {
        functions();
    } catch (const PdfProblem &problem) {
        return problem.message();
    }
    return std::nullopt;
}

} // namespace pdfstamp
