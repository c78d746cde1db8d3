#pragma once

#include "output.h"
#include "datetext/datetext.h"
#include "export/formats.h"
#include "platform/files.h"
#include "seal/sealbook.h"
#include "seal/sealdocument.h"
#include "seal/stamps.h"

#include <QDate>
#include <QString>

#include <cstdio>
#include <optional>

namespace cli {

// One seal to make, as the window would with these inputs.
struct SealRequest {
    QDate date;
    int style = datetext::TwoDigitYear;
    bool zeroSuppress = false;
    std::optional<QString> dateText; // stamped as typed, instead of the date's
    QString upper = seal::kDefaultUpperText;
    QString lower = seal::kDefaultLowerText;
    bool noDate = false, noUpper = false, noLower = false;
    std::vector<seal::StrokeRecord> strokes; // a signature, drawn after the stamps
    std::optional<double> diameterMm;        // a seal book's size (cleared when the options give one)
    // The seal book's seal a text came from, while no option replaced it:
    // its refusal is the book's, not --upper's or --lower's.
    std::optional<QString> upperFromBook, lowerFromBook;
};

// The seal book's seal named `name` over `request`: its texts, date style,
// zero suppression, size and signature. Throws Problem (with no option).
void applyBookSeal(SealRequest &request, const std::vector<seal::BookSeal> &book, const QString &name);
// The user's seal book, or the one `path` names; throws Problem naming --seal-book.
std::vector<seal::BookSeal> loadSealBook(const QString &path);
// The size a seal is made at: its own, if it has one.
exporting::OutputSize sizeFor(const SealRequest &request, exporting::OutputSize size);

// The date styles a user may name: "0-3, two-digit, four-digit, heisei or era".
QString styleChoices();
std::optional<bool> parseFlag(const QString &text);
std::optional<exporting::SealFormat> parseFormat(const QString &text);

// Sets what a batch column (or the option standing for it, by the
// column's name) gives the seal: upper, lower, date, date_text, date_style or
// zero_suppress. False for another column; throws Problem (with no option:
// the caller names it) for a value that is none.
bool setSealValue(SealRequest &request, const QString &column, const QString &value);

// The date as the seal stamps it; empty with noDate.
QString stampedDateText(const SealRequest &request);

// Stamps the request into a new document, in the window's order; throws
// Problem for a text no font can draw or the window would refuse.
void makeSeal(const SealRequest &request, seal::SealDocument &document);

// Makes the seal, stamps in the window's order, and writes it to `path`
// (standard output for kStandardOutput). Throws Problem.
void writeSeal(const SealRequest &request, const QString &path, exporting::SealFormat format,
                                 const exporting::OutputSize &size,
                                 platform::Durability durability = platform::Durability::SyncNow);

} // namespace cli
