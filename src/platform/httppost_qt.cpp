/*
 * Sends a POST or GET through Qt Network and blocks the caller in a local event loop until the
 * answer is whole, too large or late. ask checks the address, then calls askOnce for each hop,
 * with one deadline and one network manager for them all. askOnce only records what came in an
 * Answer; ask turns that into the body or an HttpFailure.
 */
#include "httppost.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace platform {

namespace {

// One request's answer as it came: its status and headers, its body up to
// the limit, or why it ended early.
struct Answer {
    // Stays 0 when no HTTP status line came, which ask takes as no answer.
    int status = 0;
    QString location, type;
    QByteArray body;
    bool timedOut = false, tooLarge = false;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString errorText;
};

// One POST of `body` (a GET when there is none). Redirects are followed
// here, not by Qt, to judge where each goes; the deadline is for the whole
// answer, as the transfer timeout is only a wait between bytes.
Answer askOnce(QNetworkAccessManager &network, const QString &url, const QString &contentType, const QByteArray *body,
               const QDeadlineTimer &deadline, qint64 maxBytes) {
    QNetworkRequest request{QUrl(url)};
    if (body)
        request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    // Qt 6 would otherwise follow redirects by itself, and redirectTarget would never see them.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(0);
    Answer answer;
    std::unique_ptr<QNetworkReply> reply(body ? network.post(request, *body) : network.get(request));
    QEventLoop wait;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, reply.get(), [&] {
        answer.timedOut = true;
        reply->abort();
    });
    // A declared length over the limit ends the request before its body is read. An answer without
    // Content-Length passes here and is counted as it arrives, below.
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, reply.get(), [&] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > maxBytes) {
            answer.tooLarge = true;
            reply->abort();
        }
    });
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), [&] {
        // Asks for at most one byte past the limit, enough to tell "too large" from "just full":
        // with a limit of 100 and 90 held, it reads up to 11.
        answer.body += reply->read(maxBytes + 1 - answer.body.size());
        if (answer.body.size() > maxBytes) {
            answer.tooLarge = true;
            answer.body.clear();
            reply->abort();
        }
    });
    QObject::connect(reply.get(), &QNetworkReply::finished, &wait, &QEventLoop::quit);
    // A deadline used up by earlier hops gives 0, which fires as soon as the loop runs.
    timer.start(std::max<qint64>(deadline.remainingTime(), 0));
    // A reply already finished would not emit finished again to end the loop.
    if (!reply->isFinished())
        wait.exec(QEventLoop::ExcludeUserInputEvents);
    // Takes what is still buffered after the last readyRead, under the same limit. An aborted
    // reply has nothing more to give.
    if (!answer.tooLarge && !answer.timedOut) {
        answer.body += reply->read(maxBytes + 1 - answer.body.size());
        if (answer.body.size() > maxBytes)
            answer.tooLarge = true;
    }
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.location = QString::fromUtf8(reply->rawHeader("Location"));
    answer.type = reply->header(QNetworkRequest::ContentTypeHeader).toString();
    answer.error = reply->error();
    answer.errorText = reply->errorString();
    reply->disconnect(); // its end, as it is deleted, is no news
    return answer;
}

// The system's reason in words for the usual ones, Qt's own for the rest.
QString reasonOf(const Answer &answer) {
    switch (answer.error) {
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("接続を断られました");
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("ホストが見つかりません");
    case QNetworkReply::RemoteHostClosedError:
        return QStringLiteral("答えの途中で接続が閉じられました");
    case QNetworkReply::NoError: // no status line: not an HTTP server's answer
        return QStringLiteral("HTTP の答えがありません");
    default:
        return answer.errorText;
    }
}

QByteArray ask(const QString &url, const QString &contentType, const QByteArray *body, const HttpLimits &limits) {
    const QUrl parsed(url);
    if (!parsed.isValid() || parsed.host().isEmpty() ||
        (parsed.scheme() != QLatin1String("http") && parsed.scheme() != QLatin1String("https")))
        throw HttpFailure(HttpFailure::Kind::Unreachable, url, QStringLiteral("http または https のアドレスではありません"));
    // Started once, outside the loop, so redirects share the time instead of each getting it anew.
    const QDeadlineTimer deadline(limits.deadlineMs);
    QNetworkAccessManager network;
    QString at = url;
    for (int followed = 0;; ++followed) {
        const Answer answer = askOnce(network, at, contentType, body, deadline, limits.maxAnswerBytes);
        // Our own abort also leaves a network error in the answer, so the two flags are looked at
        // before the status and the error.
        if (answer.tooLarge)
            http::failTooLarge(limits.maxAnswerBytes);
        if (answer.timedOut)
            http::failTimedOut(limits.deadlineMs);
        if (answer.status >= 300 && answer.status < 400 && !answer.location.isEmpty()) {
            // The next round sends the same method, body and content type to the new address. A
            // 3xx without a Location does not get here and fails as a status below.
            at = http::redirectTarget(at, answer.location, followed, limits.maxRedirects);
            continue;
        }
        // Comes before the error check because Qt also reports statuses such as 404 as errors, and
        // the status tells the caller more.
        if (answer.status != 0 && (answer.status < 200 || answer.status >= 300))
            http::failStatus(answer.status);
        // Also catches a 200 whose body broke off, so a partial body is not returned.
        if (answer.error != QNetworkReply::NoError || answer.status == 0)
            throw HttpFailure(HttpFailure::Kind::Unreachable, reasonOf(answer), reasonOf(answer));
        if (!http::typeAccepted(answer.type, limits.answerTypes))
            http::failContentType(answer.type);
        return answer.body;
    }
}

} // namespace

QByteArray httpPost(const QString &url, const QString &contentType, const QByteArray &body, const HttpLimits &limits) {
    // The pointer to the caller's body stays good because ask returns only when the exchange is
    // over; a null pointer, as httpGet passes, makes it a GET.
    return ask(url, contentType, &body, limits);
}

QByteArray httpGet(const QString &url, const HttpLimits &limits) { return ask(url, {}, nullptr, limits); }

} // namespace platform
