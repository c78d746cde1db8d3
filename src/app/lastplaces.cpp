#include "lastplaces.h"

#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <cmath>

QString pageSizeKey(QSizeF mm) {
    return QStringLiteral("%1x%2").arg(std::lround(mm.width())).arg(std::lround(mm.height()));
}

QString formPageKey(const QString &form, int page) {
    // Encoded, a name keeps no ';', ':' or ',' to confuse the list.
    return QStringLiteral("%1:%2").arg(QString::fromLatin1(QUrl::toPercentEncoding(form)), QString::number(page + 1));
}

LastPlaces withPlace(LastPlaces places, const QString &key, QPointF centre) {
    constexpr int kFormsKept = 300;
    places.erase(std::remove_if(places.begin(), places.end(), [&](const auto &place) { return place.first == key; }), places.end());
    places.emplace_back(key, centre);
    // The forms stamped longest ago go first; the sizes of old are few and stay.
    const auto isForm = [](const auto &place) { return place.first.contains(QLatin1Char(':')); };
    for (auto forms = std::count_if(places.begin(), places.end(), isForm); forms > kFormsKept; --forms)
        places.erase(std::find_if(places.begin(), places.end(), isForm));
    return places;
}

std::optional<QPointF> lastPlaceOn(const LastPlaces &places, const QString &form, int page, QSizeF pageMm) {
    for (const QString &key : {formPageKey(form, page), pageSizeKey(pageMm)}) {
        const auto found = std::find_if(places.begin(), places.end(), [&](const auto &place) { return place.first == key; });
        if (found != places.end())
            return found->second;
    }
    return std::nullopt;
}

QString lastPlacesText(const LastPlaces &places) {
    QStringList parts;
    for (const auto &[key, centre] : places)
        parts << QStringLiteral("%1:%2,%3").arg(key, QString::number(centre.x(), 'f', 1), QString::number(centre.y(), 'f', 1));
    return parts.join(QLatin1Char(';'));
}

LastPlaces lastPlacesFrom(const QString &text) {
    // What does not read is left out: the places are a convenience. A key
    // is a page size ("210x297") or a form's page ("<ID or encoded name>:<page>").
    static const QRegularExpression part(QStringLiteral(
        R"(^(\d{1,5}x\d{1,5}|[A-Za-z0-9%._~-]{1,1000}:[1-9]\d{0,5}):(\d{1,5}(?:\.\d)?),(\d{1,5}(?:\.\d)?)$)"));
    LastPlaces places;
    for (const QString &item : text.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch m = part.match(item.trimmed());
        if (m.hasMatch())
            places = withPlace(std::move(places), m.captured(1), QPointF(m.captured(2).toDouble(), m.captured(3).toDouble()));
    }
    return places;
}
