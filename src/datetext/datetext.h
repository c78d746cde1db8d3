#pragma once

#include <QDate>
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

// A date as people write it: 2026-01-05, 2026-1-5, 2026/1/5, 2026年1月5日,
// 令和8年1月5日 (元年 too), R8.1.5, R08.01.05, for every modern era the
// system's calendar knows (M, T, S, H, R), with full-width digits and signs
// as typed on a Japanese keyboard. Forms whose order is not certain
// (01/05/26, 5.1.2026) and dates that do not exist (2026-02-30, 平成31年5月1日)
// give nothing.
std::optional<QDate> parseDate(const QString &text);
// The forms parseDate takes, for messages.
QString acceptedDateForms();

} // namespace datetext
