#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace datetext {

// Date styles, the item indexes of the style box.
enum DateStyle : int { TwoDigitYear = 0, FourDigitYear = 1, Heisei = 2, Era = 3 };

// The style box's items, in style order ("00.09.30ﾀｲﾌﾟ" ...).
const QStringList &styleItemTexts();
// The command line's names for the styles, in style order ("two-digit" ...).
const QStringList &styleNames();
// A style by its number ("0" to "3") or its name, any case: nothing for others.
std::optional<int> styleFromName(const QString &text);

// The pieces of one build, kept by the main window for its next rebuild.
struct DateTextParts {
    QString baseDateText; // "yyyy/mm/dd", with zero suppression's blanks
    QString yearPart;     // "00", "2000" or the era year "12"
    QString monthPart;
    QString dayPart;
    QString text;         // what goes into the date field
};

// The base date text of a date (year 1 to 9999): always 10 characters.
QString baseDateText(int year, int month, int day);

// The date text for a style (0 to 3; anything else gives nothing) with zero
// suppression on exactly when `zeroSuppress` equals 1. The Heisei year is the
// year minus 1988 for every date, as the style box promises ("H12" for 2000);
// the era style gives the date's own era ("R8" for 2026), and the four-digit
// year for dates before Meiji.
std::optional<DateTextParts> buildDateParts(int year, int month, int day, int style, int zeroSuppress);
std::optional<QString> buildDateText(int year, int month, int day, int style, int zeroSuppress);

} // namespace datetext
