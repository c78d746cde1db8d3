/*
 * Converts a Gregorian date to its Japanese era letter and year through ICU. The date becomes an
 * instant in the Gregorian calendar, from which the Japanese calendar reads the year and the
 * formatter the era's name. All of them are built on the first call and reused, so each call sets
 * them anew.
 */
#include "era.h"

#include <unicode/calendar.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <memory>

namespace platform {

namespace {

// Made once: building ICU's calendars and symbols costs far more than a date.
struct JapaneseCalendar {
    std::unique_ptr<icu::Calendar> gregorian;
    std::unique_ptr<icu::Calendar> japanese;
    std::unique_ptr<icu::SimpleDateFormat> eraName; // the narrow era name
    bool ok = false;

    JapaneseCalendar() {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Locale locale("ja_JP@calendar=japanese");
        gregorian.reset(icu::Calendar::createInstance(icu::TimeZone::getGMT()->clone(), icu::Locale::getRoot(), status));
        japanese.reset(icu::Calendar::createInstance(icu::TimeZone::getGMT()->clone(), locale, status));
        eraName = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString(u"GGGGG"), locale, status);
        // All three must share one time zone: in a zone west of GMT, midnight GMT of 2019-05-01 is
        // still April 30, and the formatter would name the previous era.
        if (eraName && U_SUCCESS(status))
            eraName->setTimeZone(*icu::TimeZone::getGMT());
        if (auto *g = dynamic_cast<icu::GregorianCalendar *>(gregorian.get())) {
            // Proleptic Gregorian, as QDate counts.
            g->setGregorianChange(-8.64e15, status);
        }
        // ICU calls leave a failed status as it is, so this one check covers every step above.
        ok = U_SUCCESS(status) && gregorian && japanese && eraName;
    }
};

} // namespace

std::optional<EraYear> japaneseEraYear(int year, int month, int day) {
    static JapaneseCalendar cal;
    if (!cal.ok)
        return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    // Clears the time of day too, so that the instant is midnight. ICU counts months from 0, hence
    // month - 1 below.
    cal.gregorian->clear();
    cal.gregorian->set(year, month - 1, day);
    const UDate when = cal.gregorian->getTime(status);
    cal.japanese->setTime(when, status);
    const int eraYear = cal.japanese->get(UCAL_YEAR, status);
    icu::UnicodeString name;
    cal.eraName->format(when, name);
    if (U_FAILURE(status) || name.length() != 1)
        return std::nullopt;
    // Eras before Meiji have kanji names only.
    const QChar letter(char16_t(name.charAt(0)));
    if (letter < QLatin1Char('A') || letter > QLatin1Char('Z'))
        return std::nullopt;
    // 2019-05-01 gives R and 1, the day before it H and 31.
    return EraYear{letter, eraYear};
}

} // namespace platform
