#pragma once

#include "commandline.h"
#include "datetext/datetext.h"
#include "export/formats.h"
#include "platform/files.h"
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
};

// A refusal or bad input: what was wrong and why, in the window's words where it has some.
struct Problem {
    QString what;
    QString why;
    int code = UsageError;
    QString text() const { return what.isEmpty() ? why : what + QStringLiteral(": ") + why; }
};

// The date styles a user may name: "0-3, two-digit, four-digit, heisei or era".
QString styleChoices();
std::optional<bool> parseFlag(const QString &text);
std::optional<exporting::SealFormat> parseFormat(const QString &text);

// The output name that means standard output.
inline const QString kStandardOutput = QStringLiteral("-");

// The date as the seal stamps it; empty with noDate.
QString stampedDateText(const SealRequest &request);

// Stamps the request into a new document, in the window's order; a text no
// font can draw or the window would refuse is the problem.
std::optional<Problem> makeSeal(const SealRequest &request, seal::SealDocument &document);

// Makes the seal, stamps in the window's order, and writes it to `path`
// (standard output for kStandardOutput).
std::optional<Problem> writeSeal(const SealRequest &request, const QString &path, exporting::SealFormat format,
                                 const exporting::OutputSize &size,
                                 platform::Durability durability = platform::Durability::SyncNow);

// A line on a terminal, in the terminal's encoding.
void say(FILE *stream, const QString &text);

} // namespace cli
