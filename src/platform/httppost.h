#pragma once

#include "platform/error.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// One HTTP POST or GET and its answer, waited for: what a time-stamp
// authority, an OCSP responder or a CRL distribution point is asked with. Qt Network on Linux, WinHTTP on Windows (the program's Qt for
// Windows is built without a network module). Only the PDF module links it.
namespace platform {

// Why a POST had no answer to use; message() says it in words, kind and
// detail let the caller say it in its own.
class HttpFailure : public PlatformError {
public:
    enum class Kind {
        Unreachable,   // no connection, or it broke: detail is the system's reason
        TimedOut,      // the whole answer not there by the deadline
        TooLarge,      // more than the limit: detail is the limit in bytes
        Redirected,    // sent elsewhere (another scheme, host or port): detail is where
        RedirectLoop,  // sent on too many times: detail is the last place
        Status,        // not a success (2xx): detail is the status
        ContentType,   // not of a type asked for: detail is the type given
    };
    HttpFailure(Kind kind, const QString &detail, const QString &message)
        : PlatformError(message), kind(kind), detail(detail) {}
    Kind kind;
    QString detail;
};

struct HttpLimits {
    int deadlineMs = 30000;          // connecting, sending and the whole answer
    qint64 maxAnswerBytes = 1 << 20; // more is refused as it comes, never read whole
    int maxRedirects = 3;            // to the same scheme, host and port only
    QStringList answerTypes;         // the answer's content type must be one; empty: any
};

// The body of the answer to `body` POSTed to `url` (http or https) as
// `contentType`, within `limits`. Throws HttpFailure with the reason when
// there is no answer or it is not a success (2xx) of a type asked for.
QByteArray httpPost(const QString &url, const QString &contentType, const QByteArray &body, const HttpLimits &limits);

// The body of what `url` (http or https) answers to a GET, within `limits`;
// throws HttpFailure as httpPost does.
QByteArray httpGet(const QString &url, const HttpLimits &limits);

// The same with the default limits but for a deadline of `deadlineMs`.
inline QByteArray httpPost(const QString &url, const QString &contentType, const QByteArray &body, int deadlineMs) {
    HttpLimits limits;
    limits.deadlineMs = deadlineMs;
    return httpPost(url, contentType, body, limits);
}

namespace http {
// The words of each failure, the same on every platform.
[[noreturn]] void failTimedOut(int deadlineMs);
[[noreturn]] void failTooLarge(qint64 limit);
[[noreturn]] void failStatus(int status);
[[noreturn]] void failContentType(const QString &type);
// Where a redirect from `from` to `location` goes, when it may be
// followed (`followed` redirects so far); else it throws.
QString redirectTarget(const QString &from, const QString &location, int followed, int maxRedirects);
// Whether `type` (its parameters aside) is one of `accepted` (any when none).
bool typeAccepted(const QString &type, const QStringList &accepted);
} // namespace http

} // namespace platform
