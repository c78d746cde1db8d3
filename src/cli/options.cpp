/*
 * Builds the table of command line options and answers questions about the batch columns from it.
 * makeTable() lists the options with their help texts; optionTable() completes the one text that
 * depends on the whole table and keeps the result for the life of the program. batchColumns() and
 * columnsOf() only read that finished table, so a column added to an option's entry shows up in
 * the batch help, the column list and the messages together.
 */
#include "options.h"

#include "datetext/datetext.h"
#include "export/formats.h"
#include "seal/stamps.h"

#include <QLocale>

namespace cli {

namespace {

// The C locale keeps the decimal point a point whatever the user's language, and 'g' drops
// trailing zeros: 12.0 becomes "12" and 10.5 stays "10.5".
QString number(double v) { return QLocale::c().toString(v, 'g', 6); }

// "0|two-digit (default), 1|four-digit, ..."
QString styleHelp() {
    QStringList styles;
    // The number shown is the index into styleNames(), so reordering those names changes what a
    // number on an existing command line means. The default mark follows TwoDigitYear, not the
    // first place in the list.
    for (int style = 0; style < datetext::styleNames().size(); ++style)
        styles << QStringLiteral("%1|%2").arg(style).arg(datetext::styleNames()[style]) +
                      (style == datetext::TwoDigitYear ? QStringLiteral(" (default)") : QString());
    return styles.join(QStringLiteral(", ")) + QLatin1Char('.');
}

// The order of the entries is the order of the columns within a group. Limits and defaults for
// diameter, dpi and the texts come from their constants, but the defaults for page (1), place
// (top-right) and margin (10) are typed into the help and must be changed together with
// PageChoice, Place and PdfRequest. An empty column list means that no batch column stands for the
// option.
std::vector<OptionSpec> makeTable() {
    using exporting::OutputSize;
    using G = OptionGroup;
    // The help holds Japanese text, so the literals are read as UTF-8; as QStrings they can also
    // take .arg().
    const auto s = [](const char *text) { return QString::fromUtf8(text); };
    return {
        {"help", 'h', nullptr, s("Shows this help."), G::Command, {}},
        {"version", 'v', nullptr, s("Shows the version."), G::Command, {}},
        {"output", 'o', "FILE",
         s("The file to write; its type from the extension: .bmp (the exact 238 x 238 bitmap), .png (transparent), "
           ".svg, .pdf. '-' writes to standard output (with --format)."),
         G::Output, {s("output")}},
        {"format", 0, "TYPE", s("The type, whatever the extension: bmp, png, svg or pdf."), G::Output, {}},
        {"upper", 0, "TEXT", s("The upper text (default %1).").arg(seal::kDefaultUpperText), G::Seal, {s("upper")}},
        {"lower", 0, "TEXT", s("The lower text (default %1).").arg(seal::kDefaultLowerText), G::Seal, {s("lower")}},
        {"date", 0, "YYYY-MM-DD", s("The date (default today)."), G::Seal, {s("date")}},
        {"date-text", 0, "TEXT", s("Stamps this text instead of the date, as a hand-edited date field."), G::Seal,
         {s("date_text")}},
        {"date-style", 0, "STYLE", styleHelp(), G::Seal, {s("date_style")}},
        {"zero-suppress", 0, nullptr, s("Blanks for the leading zeros of month and day."), G::Seal, {s("zero_suppress")}},
        {"no-date", 0, nullptr, s("No date stamp."), G::Seal, {}},
        {"no-upper", 0, nullptr, s("No upper text."), G::Seal, {}},
        {"no-lower", 0, nullptr, s("No lower text."), G::Seal, {}},
        {"diameter", 0, "MM",
         s("The ring's diameter in mm for PNG, SVG and PDF (%1-%2, default %3).")
             .arg(number(OutputSize::kMinDiameterMm), number(OutputSize::kMaxDiameterMm),
                  number(OutputSize::kDefaultDiameterMm)),
         G::Output, {}},
        {"dpi", 0, "N",
         s("The PNG's resolution (%1-%2, default %3).").arg(OutputSize::kMinDpi).arg(OutputSize::kMaxDpi).arg(OutputSize::kDefaultDpi),
         G::Output, {}},
        {"batch", 0, "FILE.csv", QString() /* names the columns: filled in below */, G::Command, {}},
        {"output-dir", 0, "DIR", s("Where a batch's seals go (default the current folder)."), G::Command, {}},
        {"encoding", 0, "NAME",
         s("The batch file's encoding: utf-8 or cp932 (default: UTF-8 when the file is valid UTF-8, else cp932, as "
           "Excel writes it)."),
         G::Command, {}},
        {"stamp-pdf", 0, "IN.pdf",
         s("Stamps the seal onto this PDF, as a stamp annotation added after the file's own bytes; writes "
           "NAME_押印.pdf beside it unless -o names the file."),
         G::Pdf, {s("pdf")}},
        {"page", 0, "N", s("The page to stamp: a number, last or all (default 1)."), G::Pdf, {s("page")}},
        {"at", 0, "X,Y",
         s("Where the seal's centre goes: X,Y in mm from the page's top-left corner as the page is seen, or "
           "top-left, top, top-right, left, centre, right, bottom-left, bottom, bottom-right (default top-right)."),
         G::Pdf, {s("x"), s("y")}},
        {"margin", 0, "MM", s("For a named place, mm from the page's edge to the ring (default 10)."), G::Pdf, {}},
        {"flatten", 0, nullptr, s("Draws the seal into the page's content instead of an annotation."), G::Pdf, {}},
        {"password", 0, "TEXT",
         s("The PDF's password; '-' reads it from the first line of standard input, which keeps it out of the "
           "process list."),
         G::Pdf, {}},
        {"repair", 0, nullptr,
         s("A damaged PDF, to which nothing can be appended, is stamped into a repaired copy under another name "
           "(never over the original)."),
         G::Pdf, {}},
        {"force", 0, nullptr,
         s("Stamps although that breaks the document's certification, or with --flatten its signatures."), G::Pdf, {}},
    };
}

} // namespace

const std::vector<OptionSpec> &optionTable() {
    // Built on the first call and then unchanged, so references into it stay valid. The
    // initializer must not call batchColumns() or columnsOf(): they call optionTable() again while
    // the table is still being built.
    static const std::vector<OptionSpec> table = [] {
        std::vector<OptionSpec> t = makeTable();
        // The batch's help names the columns, from the same table.
        QStringList seal, pdf;
        // Goes group by group as batchColumns() does, so the help lists the columns in the same
        // order. Seal and Output columns end up together (upper, lower, date, date_text,
        // date_style, zero_suppress, output), and the Pdf ones apart (pdf, page, x, y).
        for (const OptionGroup group : {OptionGroup::Seal, OptionGroup::Output, OptionGroup::Pdf})
            for (const OptionSpec &o : t)
                if (o.group == group)
                    (group == OptionGroup::Pdf ? pdf : seal) << o.columns;
        for (OptionSpec &o : t)
            if (QLatin1String(o.name) == QLatin1String("batch"))
                o.help = QStringLiteral("A CSV file ('-': standard input) with a header row naming any of the columns "
                                        "%1: one seal a row; %2: a row that names a PDF stamps it (x, y in mm as --at) "
                                        "and writes NAME_押印.pdf.")
                             .arg(seal.join(QStringLiteral(", ")), pdf.join(QStringLiteral(", ")));
        return t;
    }();
    return table;
}

// The outer loop over the groups decides the order, not the table alone: "output" stands early in
// the table but comes after all the Seal columns here. Command options are left out, since they
// concern the whole run and not one row.
QStringList batchColumns() {
    QStringList columns;
    for (const OptionGroup group : {OptionGroup::Seal, OptionGroup::Output, OptionGroup::Pdf})
        for (const OptionSpec &o : optionTable())
            if (o.group == group)
                columns << o.columns;
    return columns;
}

// Matches the long name with its dashes, so "--date-text" gives "date_text", while "-o" gives
// nothing. The result is also empty for a known option without columns, such as "--margin".
QString columnsOf(const QString &option) {
    for (const OptionSpec &o : optionTable())
        if (option == QLatin1String("--") + QLatin1String(o.name))
            return o.columns.join(QStringLiteral(", "));
    return {};
}

} // namespace cli
