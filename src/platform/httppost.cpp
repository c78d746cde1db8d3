/*
 * Turns each way an HTTP exchange can fail into an HttpFailure with a Japanese message and a
 * detail, and judges redirects and content types. Both the Qt and the WinHTTP transport call
 * these, so their limits and words stay the same; a transport's loop passes in how many redirects
 * it has followed.
 */
#include "httppost.h"

#include <QUrl>

namespace platform::http {

void failTimedOut(int deadlineMs) {
    // Rounded up to whole seconds, so 1500 ms is told as 2 and a short deadline never as 0.
    const QString seconds = QString::number((deadlineMs + 999) / 1000);
    throw HttpFailure(HttpFailure::Kind::TimedOut, seconds, QStringLiteral("%1 秒以内に答えが終わりません").arg(seconds));
}

void failTooLarge(qint64 limit) {
    const QString size = limit % (1 << 20) == 0 ? QStringLiteral("%1 MiB").arg(limit >> 20) : QStringLiteral("%1 バイト").arg(limit);
    throw HttpFailure(HttpFailure::Kind::TooLarge, QString::number(limit), QStringLiteral("答えが大きすぎます（%1 まで）").arg(size));
}

void failStatus(int status) {
    throw HttpFailure(HttpFailure::Kind::Status, QString::number(status), QStringLiteral("HTTP %1 が返りました").arg(status));
}

void failContentType(const QString &type) {
    const QString given = type.isEmpty() ? QStringLiteral("なし") : type;
    throw HttpFailure(HttpFailure::Kind::ContentType, given, QStringLiteral("答えの種類（Content-Type: %1）が違います").arg(given));
}

// A redirect elsewhere is refused: an answer from a host that was not asked
// for is not to be taken, and the query is not to be sent on to it.
QString redirectTarget(const QString &from, const QString &location, int followed, int maxRedirects) {
    const QUrl origin(from);
    // A relative Location such as "/b" takes its scheme, host and port from the address that
    // redirected.
    const QUrl target = origin.resolved(QUrl(location.trimmed()));
    const QString where = target.toDisplayString();
    if (location.trimmed().isEmpty() || !target.isValid())
        throw HttpFailure(HttpFailure::Kind::Redirected, location, QStringLiteral("転送先（%1）が読めません").arg(location));
    // The scheme's default port stands in for one not given, so https with ":443" and https
    // without it are the same place.
    const auto port = [](const QUrl &url) { return url.port(url.scheme() == QLatin1String("https") ? 443 : 80); };
    if (target.scheme().toLower() != origin.scheme().toLower() || target.host().toLower() != origin.host().toLower() ||
        port(target) != port(origin))
        throw HttpFailure(HttpFailure::Kind::Redirected, where,
                          QStringLiteral("別のところ（%1）へ転送されました。転送には従いません").arg(where));
    // With maxRedirects 3 the fourth redirect comes with followed = 3 and throws, its message
    // saying 4.
    if (followed >= maxRedirects)
        throw HttpFailure(HttpFailure::Kind::RedirectLoop, where,
                          QStringLiteral("転送が続きすぎます（%1 回、最後は %2）").arg(followed + 1).arg(where));
    return target.toString();
}

bool typeAccepted(const QString &type, const QStringList &accepted) {
    if (accepted.isEmpty())
        return true;
    // "text/plain; charset=utf-8" is compared as "text/plain".
    const QString bare = type.section(QLatin1Char(';'), 0, 0).trimmed();
    for (const QString &one : accepted)
        if (bare.compare(one, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

} // namespace platform::http
