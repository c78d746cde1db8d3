#pragma once

#include <QString>
#include <QStringList>

#include <vector>

namespace cli {

// The part of the command line an option belongs to.
enum class OptionGroup {
    Command, // --help, --version, --batch, --output-dir, --encoding
    Seal,    // what the seal says
    Output,  // where and how it is written
    Pdf,     // only when stamping a PDF
};

// One option of the command line. The parser, --help and a batch's columns
// all come from this one table: where a batch row can give the same value,
// `columns` names its columns (--at is given as x and y).
struct OptionSpec {
    const char *name;      // the long name, without "--"
    char shortName;        // 0 when it has none
    const char *valueName; // nullptr for a switch
    QString help;
    OptionGroup group;
    QStringList columns;
};

const std::vector<OptionSpec> &optionTable();

// The columns a batch file may have, in the table's order.
QStringList batchColumns();

// What a batch row calls an option in its messages: "--at" -> "x, y";
// empty when no column stands for it.
QString columnsOf(const QString &option);

// What --help prints: the use, then every option of the table with its
// help wrapped to a terminal's 80 columns (a full-width character takes two).
QString helpText();

// Wraps `text` into lines of at most `width` terminal columns, breaking at
// blanks, between full-width characters and after 、。）」, never before
// 、。）」 or after （「.
QStringList wrapToColumns(const QString &text, int width);

} // namespace cli
