#include "httppost.h"

#include "windowserror.h"

#include <QDeadlineTimer>
#include <QUrl>

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace platform {

namespace {

struct InternetHandle {
    void operator()(HINTERNET h) const { WinHttpCloseHandle(h); }
};
using Handle = std::unique_ptr<void, InternetHandle>;

const wchar_t *wide(const QString &text) { return reinterpret_cast<const wchar_t *>(text.utf16()); }

// WinHTTP's own errors (12001-12192) are worded in its own module. A wait
// cut by the timeouts is the deadline's.
[[noreturn]] void fail(int deadlineMs) {
    const DWORD code = GetLastError();
    if (code == ERROR_WINHTTP_TIMEOUT)
        http::failTimedOut(deadlineMs);
    wchar_t *text = nullptr;
    const DWORD n = code >= 12000 && code < 13000
                        ? FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
                                         GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr)
                        : 0;
    QString message = n ? QString::fromWCharArray(text, int(n)).trimmed() : windowsErrorText(code);
    LocalFree(text);
    if (code == ERROR_WINHTTP_CANNOT_CONNECT)
        message = QStringLiteral("接続できません（%1）").arg(message);
    throw HttpFailure(HttpFailure::Kind::Unreachable, message, message);
}

// A header of the answer, empty when it has none.
QString headerOf(HINTERNET request, DWORD which) {
    DWORD size = 0;
    WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0)
        return {};
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    if (!WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size, WINHTTP_NO_HEADER_INDEX))
        return {};
    return QString::fromWCharArray(text.c_str(), int(size / sizeof(wchar_t)));
}

DWORD statusOf(HINTERNET request, int deadlineMs) {
    DWORD status = 0, size = sizeof status;
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                             &status, &size, WINHTTP_NO_HEADER_INDEX))
        fail(deadlineMs);
    return status;
}

// Each wait at most what is left of the deadline: WinHTTP's own timeouts
// are per operation, and an answer dripping a byte at a time never meets
// them.
int leftOf(const QDeadlineTimer &deadline, int deadlineMs) {
    const qint64 left = deadline.remainingTime();
    if (left <= 0)
        http::failTimedOut(deadlineMs);
    return int(std::max<qint64>(left, 1));
}

void waitAtMost(HINTERNET request, const QDeadlineTimer &deadline, int deadlineMs) {
    const int left = leftOf(deadline, deadlineMs);
    WinHttpSetTimeouts(request, left, left, left, left);
    DWORD responseTimeout = DWORD(left); // the wait for all the headers has a timeout of its own
    WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &responseTimeout, sizeof responseTimeout);
}

// The body read as it comes, refused as soon as it is more than `maxBytes`.
QByteArray bodyOf(HINTERNET request, const QDeadlineTimer &deadline, const HttpLimits &limits) {
    QByteArray answer;
    for (;;) {
        waitAtMost(request, deadline, limits.deadlineMs);
        DWORD available = 0;
        if (!WinHttpQueryDataAvailable(request, &available))
            fail(limits.deadlineMs);
        if (available == 0)
            return answer;
        char buffer[8192];
        DWORD read = 0;
        if (!WinHttpReadData(request, buffer, std::min<DWORD>(available, sizeof buffer), &read))
            fail(limits.deadlineMs);
        if (read == 0)
            return answer;
        if (answer.size() + qsizetype(read) > limits.maxAnswerBytes)
            http::failTooLarge(limits.maxAnswerBytes);
        answer.append(buffer, qsizetype(read));
    }
}

struct Reply {
    DWORD status = 0;
    QString location;
    QByteArray body;
};

Reply exchange(HINTERNET request, const QString &contentType, const QByteArray *body, const QDeadlineTimer &deadline,
               const HttpLimits &limits);

// One POST of `body` (a GET when there is none), redirects not followed:
// its status, and its body when a success.
Reply askOnce(HINTERNET session, const QString &url, const QString &contentType, const QByteArray *body,
              const QDeadlineTimer &deadline, const HttpLimits &limits) {
    const QUrl parsed(url);
    const bool secure = parsed.scheme() == QLatin1String("https");
    const QString host = parsed.host();
    Handle connection(WinHttpConnect(session, wide(host),
                                     INTERNET_PORT(parsed.port(secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT)), 0));
    if (!connection)
        fail(limits.deadlineMs);
    QString path = QString::fromLatin1(parsed.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment));
    if (path.isEmpty())
        path = QStringLiteral("/");
    Handle request(WinHttpOpenRequest(connection.get(), body ? L"POST" : L"GET", wide(path), nullptr, WINHTTP_NO_REFERER,
                                      WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0));
    if (!request)
        fail(limits.deadlineMs);
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
    DWORD noRedirects = WINHTTP_DISABLE_REDIRECTS;
    WinHttpSetOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &noRedirects, sizeof noRedirects);
    return exchange(request.get(), contentType, body, deadline, limits);
}

// The request sent and its answer read, each wait at most what is left.
Reply exchange(HINTERNET request, const QString &contentType, const QByteArray *body, const QDeadlineTimer &deadline,
               const HttpLimits &limits) {
    waitAtMost(request, deadline, limits.deadlineMs);
    const QString header = QStringLiteral("Content-Type: %1\r\n").arg(contentType);
    const bool sent = body ? WinHttpSendRequest(request, wide(header), DWORD(-1), const_cast<char *>(body->constData()),
                                                DWORD(body->size()), DWORD(body->size()), 0)
                           : WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0);
    if (!sent)
        fail(limits.deadlineMs);
    waitAtMost(request, deadline, limits.deadlineMs);
    if (!WinHttpReceiveResponse(request, nullptr))
        fail(limits.deadlineMs);
    Reply reply;
    reply.status = statusOf(request, limits.deadlineMs);
    if (reply.status >= 300 && reply.status < 400) {
        reply.location = headerOf(request, WINHTTP_QUERY_LOCATION);
        return reply;
    }
    if (reply.status < 200 || reply.status >= 300)
        return reply;
    bool known = false;
    const qint64 length = headerOf(request, WINHTTP_QUERY_CONTENT_LENGTH).trimmed().toLongLong(&known);
    if (known && length > limits.maxAnswerBytes)
        http::failTooLarge(limits.maxAnswerBytes);
    const QString type = headerOf(request, WINHTTP_QUERY_CONTENT_TYPE);
    if (!http::typeAccepted(type, limits.answerTypes))
        http::failContentType(type);
    reply.body = bodyOf(request, deadline, limits);
    return reply;
}

// The request and the redirects it may follow, synchronously.
QByteArray askFollowing(const QString &url, const QString &contentType, const QByteArray *body, const HttpLimits &limits,
                        const QDeadlineTimer &deadline) {
    Handle session(WinHttpOpen(L"SEALDAY", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) // before Windows 8.1: the proxy the system was set to
        session.reset(WinHttpOpen(L"SEALDAY", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session)
        fail(limits.deadlineMs);
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(session.get(), WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
    QString at = url;
    for (int followed = 0;; ++followed) {
        const Reply reply = askOnce(session.get(), at, contentType, body, deadline, limits);
        if (reply.status >= 300 && reply.status < 400 && !reply.location.isEmpty()) {
            at = http::redirectTarget(at, reply.location, followed, limits.maxRedirects);
            continue;
        }
        if (reply.status < 200 || reply.status >= 300)
            http::failStatus(int(reply.status));
        return reply.body;
    }
}

// What the worker asking the authority came to, shared with it: the caller
// may have gone when it ends.
struct Outcome {
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
    QByteArray body;
    std::exception_ptr failure;
};

// WinHTTP's timeouts are per operation, and a synchronous call cannot be
// cut (under Wine not even by closing its handle): headers dripping in a
// byte at a time would hold it for ever. So the request runs on a worker of
// its own, and the caller waits for it until the deadline only; a worker
// still waiting then ends when the server stops.
QByteArray ask(const QString &url, const QString &contentType, const std::optional<QByteArray> &body, const HttpLimits &limits) {
    const QUrl parsed(url);
    const bool secure = parsed.scheme() == QLatin1String("https");
    if (!parsed.isValid() || parsed.host().isEmpty() || (!secure && parsed.scheme() != QLatin1String("http")))
        throw HttpFailure(HttpFailure::Kind::Unreachable, url, QStringLiteral("http または https のアドレスではありません"));
    const QDeadlineTimer deadline(limits.deadlineMs);
    const auto outcome = std::make_shared<Outcome>();
    std::thread([outcome, url, contentType, body, limits, deadline] {
        QByteArray answer;
        std::exception_ptr failure;
        try {
            answer = askFollowing(url, contentType, body ? &*body : nullptr, limits, deadline);
        } catch (...) {
            failure = std::current_exception();
        }
        const std::lock_guard<std::mutex> lock(outcome->lock);
        outcome->body = std::move(answer);
        outcome->failure = failure;
        outcome->done = true;
        outcome->ended.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lock(outcome->lock);
    const auto left = std::chrono::milliseconds(std::max<qint64>(deadline.remainingTime(), 0));
    if (!outcome->ended.wait_for(lock, left, [&] { return outcome->done; }))
        http::failTimedOut(limits.deadlineMs);
    if (outcome->failure)
        std::rethrow_exception(outcome->failure);
    return outcome->body;
}

} // namespace

QByteArray httpPost(const QString &url, const QString &contentType, const QByteArray &body, const HttpLimits &limits) {
    return ask(url, contentType, body, limits);
}

QByteArray httpGet(const QString &url, const HttpLimits &limits) { return ask(url, {}, std::nullopt, limits); }

} // namespace platform
