#pragma once

#include "sealrequest.h"

#include "office/officestamp.h"

#include <QString>
#include <QStringList>

#include <cstdio>
#include <functional>
#include <vector>

namespace cli {

// A seal to put into an Excel workbook or a Word document (--stamp-office).
struct OfficeRequest {
    QString input;
    std::vector<office::OfficePlace> at;
    QString author;  // who stamps; empty: the account's full name
    bool allowEmpty = false;
    QString output;  // empty: <name>_押印.xlsx (or .docx) beside the input
};

// The options --stamp-office takes besides the seal's own: --at, --author,
// --allow-empty, --output, --diameter, --dpi and the seal book's.
bool usableWithStampOffice(const QString &option);

// --stamp-office's request from the options given (`named`: every option
// set, by its long name). Throws Problem naming the option at fault.
OfficeRequest readOfficeRequest(const QStringList &named, const QString &input, const QStringList &at,
                                const QString &output, const QString &author);

// The stamped copy's name: NAME_押印.xlsx beside NAME.xlsx, as --stamp-pdf
// names its copies (a copy stamped before takes the next seals itself).
QString stampedOfficePath(const QString &input);

// Puts the seal at every place and writes the document in one step: the
// output is written whole or not at all, and the input is never touched
// (unless it is the output). Throws Problem.
void stampOffice(const SealRequest &seal, const OfficeRequest &request, const exporting::OutputSize &size, FILE *note);

// An .xlsx, .xlsm, .docx, .docm or .odt by its name (--list-stamps lists its pictures).
bool isOfficeDocument(const QString &path);

// --list-stamps for a workbook or document: every picture, a line each, in
// the columns of a PDF's listing. `page` is the sheet's name or the
// paragraph's number (from 1); x and y the centre in mm from the sheet's
// top-left corner, on Excel's default grid (empty in a text document, which
// is not laid out here). Throws Problem.
void listOfficeStamps(const QString &input, FILE *out);

} // namespace cli
