/*
 * Keeps a book of seals with one date, lists them in a combo box and builds the chosen one on
 * demand. setBook() comes before the others. fill() puts a fixed entry first, so choice n is book
 * entry n - 1, and seal() needs an index of 1 or more from the same book.
 */
#include "sealbookchoice.h"

#include "cli/sealrequest.h"
#include "pdf/module.h"
#include "platform/boxes.h"
#include "seal/sealdocument.h"

#include <QComboBox>
#include <QSignalBlocker>

void SealBookChoice::setBook(std::vector<seal::BookSeal> book, const QDate &today) {
    m_book = std::move(book);
    m_today = today;
}

void SealBookChoice::fill(QComboBox *box) const {
    // Clearing and refilling would otherwise report index changes that nobody made.
    const QSignalBlocker quiet(box);
    box->clear();
    box->addItem(QStringLiteral("メイン画面の印影"));
    for (const seal::BookSeal &entry : m_book)
        box->addItem(entry.name);
    box->setEnabled(!m_book.empty());
}

std::optional<SealForPdf> SealBookChoice::seal(int index, const SealForPdf &mainSeal) const {
    const seal::BookSeal &entry = m_book.at(size_t(index - 1));
    cli::SealRequest request;
    request.date = m_today;
    try {
        cli::applyBookSeal(request, m_book, entry.name);
        seal::SealDocument document(seal::SealDocument::History::None);
        cli::makeSeal(request, document);
        // Only the diameter comes from the entry; the rest of the size stays the main seal's.
        exporting::OutputSize size = mainSeal.size;
        size.diameterMm = entry.diameterMm;
        return SealForPdf{document.steps(), size,
                          pdfstamp::stampContents(request.upper, cli::stampedDateText(request), request.lower), mainSeal.author};
    } catch (const cli::Problem &problem) {
        platform::showErrorBox(QStringLiteral("印影帳の '%1' は押せません: %2").arg(entry.name, problem.why));
        return std::nullopt;
    }
}
