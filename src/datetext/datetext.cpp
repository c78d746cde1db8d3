#include "datetext.h"

#include "era.h"

namespace datetext {

const QStringList &styleItemTexts() {
    static const QStringList texts = {QStringLiteral("00.09.30ﾀｲﾌﾟ"), QStringLiteral("2000.09.30ﾀｲﾌﾟ"),
                                      QStringLiteral("H12.09.30ﾀｲﾌﾟ"), QStringLiteral("R1.05.01ﾀｲﾌﾟ")};
    return texts;
}

const QStringList &styleNames() {
    static const QStringList names = {QStringLiteral("two-digit"), QStringLiteral("four-digit"), QStringLiteral("heisei"),
                                      QStringLiteral("era")};
    return names;
}

std::optional<int> styleFromName(const QString &text) {
    const QString name = text.trimmed().toLower();
    for (int style = 0; style < styleNames().size(); ++style) {
        if (name == QString::number(style) || name == styleNames()[style])
            return style;
    }
    return std::nullopt;
}

QString baseDateText(int year, int month, int day) {
    return QStringLiteral("%1/%2/%3")
        .arg(year, 4, 10, QLatin1Char('0'))
        .arg(month, 2, 10, QLatin1Char('0'))
        .arg(day, 2, 10, QLatin1Char('0'));
}

std::optional<DateTextParts> buildDateParts(int year, int month, int day, int style, int zeroSuppress) {
    if (style != TwoDigitYear && style != FourDigitYear && style != Heisei && style != Era)
        return std::nullopt;
    DateTextParts p;
    p.baseDateText = baseDateText(year, month, day);

    // The year is taken before suppression, so it never loses a zero.
    p.yearPart = style == TwoDigitYear ? p.baseDateText.mid(2, 2) : p.baseDateText.left(4);
    QString prefix;
    if (style == Heisei) {
        p.yearPart = QString::number(p.yearPart.toInt() - 1988);
        prefix = QStringLiteral("H");
    } else if (style == Era) {
        if (const auto era = japaneseEraYear(year, month, day)) {
            p.yearPart = QString::number(era->year);
            prefix = era->letter;
        }
    }

    if (zeroSuppress == 1) {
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

} // namespace datetext
