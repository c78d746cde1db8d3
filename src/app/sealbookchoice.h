#pragma once

#include "pdfstampingdocument.h"

#include "seal/sealbook.h"

#include <QDate>

#include <optional>
#include <vector>

class QComboBox;

// The seals of the user's seal book, offered in the PDF window after the
// main window's, each stamped with the day the window was given them.
class SealBookChoice {
public:
    void setBook(std::vector<seal::BookSeal> book, const QDate &today);
    // メイン画面の印影, then the book's seals by name; a choice only where the book has some.
    void fill(QComboBox *box) const;
    // The seal of choice `index` (1 the book's first) as the command line
    // makes it: today's date, its texts, its signature, at its size.
    // Nothing when it cannot be made, after saying why.
    std::optional<SealForPdf> seal(int index, const SealForPdf &mainSeal) const;

private:
    std::vector<seal::BookSeal> m_book;
    QDate m_today;
};
