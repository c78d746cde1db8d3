/*
 * Turns the texts of a request into values and, in a second step, fits them to a document:
 * parsePageChoice needs no page count, which pagesOf brings in, and parsePlace needs no page size,
 * which centreOn brings in. The parsers answer bad text with nothing and leave the message to the
 * caller, while readStandardInputLine throws. printableCell goes the other way and makes a text
 * fit for a line of output.
 */
#include "pdfrequest.h"

#include <QLocale>

#include <algorithm>
#include <cmath>
#include <cstdio>

// Reading a request to stamp PDFs: its pages, its places, its texts.
namespace cli {

namespace {

struct NamedPlace {
    const char *name;
    int column; // 0 left, 1 centre, 2 right
    int row;    // 0 top, 1 middle, 2 bottom
};
// Read by both parsePlace and placeChoices, so a name added here is accepted and listed at once.
// Names must be lower case, as they are compared with lowered text.
constexpr NamedPlace kPlaces[] = {{"top-left", 0, 0},    {"top", 1, 0},    {"top-right", 2, 0},
                                  {"left", 0, 1},        {"centre", 1, 1}, {"center", 1, 1},
                                  {"right", 2, 1},       {"bottom-left", 0, 2}, {"bottom", 1, 2},
                                  {"bottom-right", 2, 2}};

} // namespace

std::optional<PageChoice> parsePageChoice(const QString &text) {
    PageChoice choice;
    choice.text = text;
    choice.given = true;
    // A new PageChoice already holds page 1, which would otherwise be added to whatever is named.
    choice.ranges.clear();
    const auto pageOf = [](const QString &t) -> std::optional<int> {
        if (t == QLatin1String("last"))
            return PageChoice::kLast;
        bool ok = false;
        const int n = t.toInt(&ok);
        return ok && n >= 1 ? std::optional(n) : std::nullopt;
    };
    for (const QString &item : text.trimmed().toLower().split(QLatin1Char(','))) {
        const QString t = item.trimmed();
        if (t == QLatin1String("all")) {
            choice.ranges.push_back({1, PageChoice::kLast});
            continue;
        }
        // A single page has one end, which is both front and back: "3" becomes 3 to 3. An empty
        // item, as in "1,,3", or a missing end, as in "-3", fails in pageOf.
        const QStringList ends = t.split(QLatin1Char('-'));
        if (ends.size() > 2)
            return std::nullopt;
        const auto from = pageOf(ends.front().trimmed()), to = pageOf(ends.back().trimmed());
        // kLast is -1, so it must not be compared as a number: "2-last" passes, "5-3" and "last-2"
        // do not. Whether the pages exist is left to pagesOf.
        if (!from || !to || (*from != PageChoice::kLast && *to != PageChoice::kLast && *from > *to) ||
            (*from == PageChoice::kLast && *to != PageChoice::kLast))
            return std::nullopt;
        choice.ranges.push_back({*from, *to});
    }
    return choice;
}

QString pageChoiceProblem(const QString &text) {
    return QStringLiteral("'%1' はページの番号、範囲（3-5、2-last）、last、all をコンマで並べたものではありません").arg(text);
}

std::optional<std::vector<int>> pagesOf(const PageChoice &choice, int pageCount) {
    std::vector<int> pages;
    const auto number = [&](int n) { return n == PageChoice::kLast ? pageCount : n; };
    for (const PageChoice::Range &range : choice.ranges) {
        const int from = number(range.from), to = number(range.to);
        // An open range can turn out backwards only here: "5-last" on 3 pages is 5 to 3 and is
        // refused, as is "all" on a document of no pages.
        if (from < 1 || to > pageCount || from > to)
            return std::nullopt;
        // Keeps the order named and drops repeats: "3,1-3" gives 2, 0, 1.
        for (int page = from - 1; page < to; ++page)
            if (std::find(pages.begin(), pages.end(), page) == pages.end())
                pages.push_back(page);
    }
    return pages;
}

std::optional<double> parseMillimetres(const QString &text) {
    bool ok = false;
    // The C locale keeps the decimal point a point whatever the user's settings. It also reads
    // "inf" and "nan", hence the test for a finite number.
    const double v = QLocale::c().toDouble(text.trimmed(), &ok);
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}

QString placeChoices() {
    QStringList names;
    for (const NamedPlace &p : kPlaces)
        names << QString::fromLatin1(p.name);
    return QStringLiteral("X,Y（mm）、field:欄の名前、text:文字、cell:見出しの文字、") + names.join(QStringLiteral(", "));
}

std::optional<Place> parsePlace(const QString &text) {
    const QString t = text.trimmed().toLower();
    Place place;
    place.text = text;
    // The prefix is matched in any case, but the name is cut from the text as given, since its
    // case may matter. This comes before the split at the comma, so "text:a,b" is one text.
    for (const auto &[prefix, target] : {std::pair{QLatin1String("field:"), &place.field}, std::pair{QLatin1String("text:"), &place.word},
                                         std::pair{QLatin1String("cell:"), &place.cell}}) {
        if (t.startsWith(prefix)) {
            const QString name = text.trimmed().mid(prefix.size());
            if (name.isEmpty())
                return std::nullopt;
            *target = name;
            return place;
        }
    }
    for (const NamedPlace &p : kPlaces) {
        if (t == QLatin1String(p.name)) {
            place.column = p.column;
            place.row = p.row;
            return place;
        }
    }
    const QStringList xy = t.split(QLatin1Char(','));
    if (xy.size() != 2)
        return std::nullopt;
    const auto x = parseMillimetres(xy[0]), y = parseMillimetres(xy[1]);
    if (!x || !y)
        return std::nullopt;
    place.mm = QPointF(*x, *y);
    return place;
}

// The margin runs to the ring's edge, so the radius is added to it. With a margin of 10, a ring of
// 12 and a page of 210 by 297, "top-right" is at 194, 16. X,Y is returned as given, without margin
// or a check against the page.
QPointF centreOn(const Place &place, double marginMm, QSizeF pageMm, double ringDiameterMm) {
    if (place.mm)
        return *place.mm;
    const double r = ringDiameterMm / 2;
    auto along = [&](int where, double length) {
        return where == 0 ? marginMm + r : where == 1 ? length / 2 : length - marginMm - r;
    };
    return QPointF(along(place.column, pageMm.width()), along(place.row, pageMm.height()));
}

QString readStandardInputLine(const QString &option, bool taken) {
    if (taken)
        throw Problem(option, QStringLiteral("標準入力はバッチファイルが使っています"));
    char line[4096] = {};
    // Only the end of the input or a read error throws; an empty line is a valid, empty answer.
    if (!std::fgets(line, sizeof line, stdin))
        throw Problem(option, QStringLiteral("標準入力に行がありません"));
    QString text = QString::fromUtf8(line);
    while (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r')))
        text.chop(1);
    return text;
}

QString printableCell(const QString &text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        // The backslash is doubled so that a written "\t" in the text cannot be taken for an
        // escaped tab. Each `continue` goes on to the next character, past the test for control
        // characters below.
        case '\\': out += QStringLiteral("\\\\"); continue;
        case '\t': out += QStringLiteral("\\t"); continue;
        case '\n': out += QStringLiteral("\\n"); continue;
        case '\r': out += QStringLiteral("\\r"); continue;
        case 0: out += QStringLiteral("\\0"); continue;
        // Line and paragraph separators are not in the Other_Control category, so they need a case
        // of their own.
        case 0x2028:
        case 0x2029: out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0')); continue;
        default: break;
        }
        if (c.category() == QChar::Other_Control) // C0, DEL and C1: all below U+0100
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

} // namespace cli
