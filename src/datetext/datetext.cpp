/*
 * Converts between calendar dates and the texts a seal carries, in Western and Japanese era years.
 * buildDateParts goes from a date to text: it lays the date out in a fixed ten-character form and
 * cuts the year, month and day from it by position. parseDate goes the other way, matching
 * normalized input against four patterns and sending the era forms through eraDate. Both
 * directions rest on japaneseEraYear, and firstYearOfEra inverts that function by scanning years
 * once and caching the result.
 */
#include "datetext.h"

#include "era.h"

#include <QHash>
#include <QMutex>
#include <QRegularExpression>

namespace datetext {

const QStringList &styleItemTexts() {
    static const QStringList texts = {QStringLiteral("00.09.30ﾀｲﾌﾟ"), QStringLiteral("2000.09.30ﾀｲﾌﾟ"),
                                      QStringLiteral("H12.09.30ﾀｲﾌﾟ"), QStringLiteral("R1.05.01ﾀｲﾌﾟ")};
    return texts;
}

const QStringList &styleNames() {
    // The position in this list is the style number that styleFromName returns, so the order must
    // match DateStyle.
    static const QStringList names = {QStringLiteral("two-digit"), QStringLiteral("four-digit"), QStringLiteral("heisei"),
                                      QStringLiteral("era")};
    return names;
}

std::optional<int> styleFromName(const QString &text) {
    const QString name = text.trimmed().toLower();
    for (int style = 0; style < styleNames().size(); ++style) {
        // Numbers are compared as text: " 2 " and "Heisei" both give 2, while "02" gives nothing.
        if (name == QString::number(style) || name == styleNames()[style])
            return style;
    }
    return std::nullopt;
}

QString baseDateText(int year, int month, int day) {
    // Zero padding fixes the positions buildDateParts cuts at: year at 0, month at 5, day at 8. A
    // year above 9999 would shift them all.
    return QStringLiteral("%1/%2/%3")
        .arg(year, 4, 10, QLatin1Char('0'))
        .arg(month, 2, 10, QLatin1Char('0'))
        .arg(day, 2, 10, QLatin1Char('0'));
}

std::optional<DateTextParts> buildDateParts(int year, int month, int day, int style, int zeroSuppress) {
    // Checked first, since the branches below would treat an unknown style as a four-digit year.
    if (style != TwoDigitYear && style != FourDigitYear && style != Heisei && style != Era)
        return std::nullopt;
    DateTextParts p;
    p.baseDateText = baseDateText(year, month, day);

    // The year is taken before suppression, so it never loses a zero.
    p.yearPart = style == TwoDigitYear ? p.baseDateText.mid(2, 2) : p.baseDateText.left(4);
    QString prefix;
    if (style == Heisei) {
        // Plain arithmetic, with no look at where the era ends: 2000 gives 12, and 2026 gives 38.
        p.yearPart = QString::number(p.yearPart.toInt() - 1988);
        prefix = QStringLiteral("H");
    } else if (style == Era) {
        // Without an era for the date, yearPart keeps its four digits and the prefix stays empty.
        if (const auto era = japaneseEraYear(year, month, day)) {
            p.yearPart = QString::number(era->year);
            prefix = era->letter;
        }
    }

    if (zeroSuppress == 1) {
        // Positions 5 and 8 are the tens digits of month and day. A zero becomes a blank rather
        // than vanishing, so the width holds: 2000-09-30 in the two-digit style turns from
        // "00.09.30" into "00. 9.30".
        for (int tens : {5, 8}) {
            if (p.baseDateText[tens] == QLatin1Char('0'))
                p.baseDateText[tens] = QLatin1Char(' ');
        }
    }
    p.monthPart = p.baseDateText.mid(5, 2);
    p.dayPart = p.baseDateText.mid(8, 2);
    p.text = prefix + p.yearPart + QLatin1Char('.') + p.monthPart +
             QLatin1Char('.') + p.dayPart;
    return p;
}

std::optional<QString> buildDateText(int year, int month, int day, int style, int zeroSuppress) {
    if (auto parts = buildDateParts(year, month, day, style, zeroSuppress))
        return parts->text;
    return std::nullopt;
}

namespace {

// The Gregorian year in which an era's year 1 falls, as the system's calendar
// knows the era; nothing for an era it does not know.
std::optional<int> firstYearOfEra(QChar letter) {
    static QMutex mutex;
    static QHash<QChar, int> firstYears;
    // The lock covers both the filling and the lookup, so no thread reads the table while another
    // is still building it.
    QMutexLocker lock(&mutex);
    if (firstYears.isEmpty()) {
        for (int year = 1868; year <= QDate::currentDate().year() + 1; ++year)
            for (const auto &[month, day] : {std::pair{1, 1}, std::pair{12, 31}})
                if (const auto era = japaneseEraYear(year, month, day); era && era->year == 1)
                    firstYears.insert(era->letter, year);
    }
    const auto it = firstYears.constFind(letter);
    if (it == firstYears.constEnd())
        return std::nullopt;
    return *it;
}

std::optional<QDate> eraDate(QChar letter, const QString &yearText, int month, int day) {
    const int eraYear = yearText == QStringLiteral("元") ? 1 : yearText.toInt();
    const auto first = firstYearOfEra(letter.toUpper());
    // This must come before *first is read. It turns away year 0 and letters that stand for no
    // known era.
    if (eraYear < 1 || !first)
        return std::nullopt;
    // Year 1 is the first year itself, hence the minus one: R8 is 2019 + 8 - 1 = 2026.
    const QDate date(*first + eraYear - 1, month, day);
    // The day must lie in that era: 平成31年5月1日 is 令和元年.
    const auto era = date.isValid() ? japaneseEraYear(date.year(), date.month(), date.day()) : std::nullopt;
    // Converting back catches years past an era's end. H31.5.1 works out as 2019-05-01, which
    // belongs to R1, so it is refused.
    if (!era || era->letter != letter.toUpper() || era->year != eraYear)
        return std::nullopt;
    return date;
}

} // namespace

std::optional<QDate> parseDate(const QString &given) {
    // Full-width digits, letters and signs as their ASCII selves; no blanks.
    QString text = given.normalized(QString::NormalizationForm_KC);
    // Blanks inside the text go too, so "2026 / 1 / 5" is read like "2026/1/5".
    text.remove(QRegularExpression(QStringLiteral("\\s")));
    // The \2 demands the same separator twice, so 2026-1/5 does not match. It also takes a capture
    // number, which puts the month in 3 and the day in 4.
    static const QRegularExpression western(QStringLiteral("^(\\d{4})([-/])(\\d{1,2})\\2(\\d{1,2})$"));
    static const QRegularExpression kanji(QStringLiteral("^(\\d{4})年(\\d{1,2})月(\\d{1,2})日$"));
    static const QRegularExpression eraKanji(QStringLiteral("^(明治|大正|昭和|平成|令和)(\\d{1,2}|元)年(\\d{1,2})月(\\d{1,2})日$"));
    static const QRegularExpression eraLetter(
        QStringLiteral("^([A-Za-z])(\\d{1,2}|元)([-./])(\\d{1,2})\\3(\\d{1,2})$"));
    if (const auto m = western.match(text); m.hasMatch()) {
        const QDate date(m.captured(1).toInt(), m.captured(3).toInt(), m.captured(4).toInt());
        // A matching form settles the answer: a date that does not exist returns nothing here and
        // is not tried against the other patterns.
        return date.isValid() ? std::optional(date) : std::nullopt;
    }
    if (const auto m = kanji.match(text); m.hasMatch()) {
        const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
        return date.isValid() ? std::optional(date) : std::nullopt;
    }
    if (const auto m = eraKanji.match(text); m.hasMatch()) {
        static const QHash<QString, QChar> letters = {{QStringLiteral("明治"), QLatin1Char('M')},
                                                      {QStringLiteral("大正"), QLatin1Char('T')},
                                                      {QStringLiteral("昭和"), QLatin1Char('S')},
                                                      {QStringLiteral("平成"), QLatin1Char('H')},
                                                      {QStringLiteral("令和"), QLatin1Char('R')}};
        return eraDate(letters.value(m.captured(1)), m.captured(2), m.captured(3).toInt(), m.captured(4).toInt());
    }
    if (const auto m = eraLetter.match(text); m.hasMatch())
        return eraDate(m.captured(1).at(0), m.captured(2), m.captured(4).toInt(), m.captured(5).toInt());
    return std::nullopt;
}

QString acceptedDateForms() {
    // The text ends in mid-phrase because setSealValue places it in brackets inside its own
    // message.
    return QStringLiteral("2026-01-05、2026/1/5、2026年1月5日、令和8年1月5日、R8.1.5 の形で");
}

} // namespace datetext
