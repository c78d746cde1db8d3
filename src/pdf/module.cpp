#include "module.h"

#include <QCoreApplication>
#include <QLibrary>
#include <QStringList>

#include <cstring>

namespace pdfstamp {

const Functions &functions() {
    static const Functions *loaded = nullptr;
    if (loaded)
        return *loaded;
    QStringList candidates;
    if (const QString named = qEnvironmentVariable("SEALDAY_PDF_MODULE"); !named.isEmpty())
        candidates << named;
    const QString folder = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QStringLiteral(".");
    candidates << folder + QStringLiteral("/sealday-pdf")
               << folder + QStringLiteral("/" SEALDAY_PDF_MODULE_FROM_PROGRAM "/sealday-pdf");
    QStringList reasons;
    for (const QString &candidate : candidates) {
        QLibrary library(candidate);
        using Entry = const Functions *(*)();
        const auto entry = reinterpret_cast<Entry>(library.resolve("sealday_pdf_functions"));
        if (!entry) {
            reasons << library.errorString();
            continue;
        }
        const Functions *found = entry();
        if (std::strcmp(found->version, SEALDAY_VERSION) != 0) {
            reasons << QStringLiteral("%1: version %2, not %3")
                           .arg(library.fileName(), QString::fromLatin1(found->version), QStringLiteral(SEALDAY_VERSION));
            continue;
        }
        loaded = found; // stays loaded: QLibrary keeps a library until unload() is asked
        return *loaded;
    }
    throw PdfProblem{PdfProblem::Kind::Unreadable,
                     QStringLiteral("PDF を扱う部分（sealday-pdf）を読み込めません\n%1").arg(reasons.join(QStringLiteral("; ")))};
}

} // namespace pdfstamp
