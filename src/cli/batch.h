#pragma once

#include "pdfrequest.h"

#include <QString>

#include <cstdio>

namespace cli {

// How a batch file's bytes become text. Detect: UTF-8 (a BOM is skipped)
// when the whole file is valid UTF-8, else code page 932, which is what Excel
// writes on Japanese Windows.
enum class TextEncoding { Detect, Utf8, Cp932 };
std::optional<TextEncoding> parseEncoding(const QString &text);

struct BatchOptions {
    QString csvPath; // "-": standard input
    QString outputDir = QStringLiteral(".");
    SealRequest defaults;
    exporting::SealFormat format = exporting::SealFormat::Png;
    bool formatGiven = false;
    exporting::OutputSize size;
    bool diameterGiven = false; // --diameter wins over a seal book's seal
    QString sealBook;           // empty: the user's
    TextEncoding encoding = TextEncoding::Detect;
    bool progress = false;
    // For rows that name a PDF: the page, place, margin, flatten and password
    // the command line gave (the row's page, x and y win).
    PdfRequest pdf;
};

// Makes one seal per row of a CSV file into the output folder; a row with a
// pdf stamps that PDF instead and writes the stamped copy there; the rows
// of one PDF (one output) go in together, in row order, as one update, after
// the other rows, and fail together. A file that
// is not CSV makes nothing; a bad row (a cell that is no text of the
// encoding among them) is reported with its line and the others are made.
// Returns the exit code; throws Problem when the batch cannot start (no such
// file, no CSV, a bad header or output folder) or its files cannot be synced.
int runBatch(const BatchOptions &options, FILE *err);

} // namespace cli
