#include "httppost.h"

#include "windowserror.h"

#include <QUrl>

#include <windows.h>
#include <winhttp.h>

#include <memory>

namespace platform {

namespace {

struct InternetHandle {
    void operator()(HINTERNET h) const { WinHttpCloseHandle(h); }
};
using Handle = std::unique_ptr<void, InternetHandle>;

const wchar_t *wide(const QString &text) { return reinterpret_cast<const wchar_t *>(text.utf16()); }

// WinHTTP's own errors (12001-12192) are worded in its own module.
[[noreturn]] void fail() {
    const DWORD code = GetLastError();
    wchar_t *text = nullptr;
    const DWORD n = code >= 12000 && code < 13000
                        ? FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
                                         GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr)
                        : 0;
    const QString message = n ? QString::fromWCharArray(text, int(n)).trimmed() : windowsErrorText(code);
    LocalFree(text);
    throw PlatformError(message);
}

DWORD statusOf(HINTERNET request) {
    DWORD status = 0, size = sizeof status;
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                             &status, &size, WINHTTP_NO_HEADER_INDEX))
        fail();
    return status;
}

QByteArray bodyOf(HINTERNET request) {
    QByteArray answer;
    for (;;) {
        char buffer[8192];
        DWORD read = 0;
        if (!WinHttpReadData(request, buffer, sizeof buffer, &read))
            fail();
        if (read == 0)
            return answer;
        answer.append(buffer, qsizetype(read));
    }
}

} // namespace

QByteArray httpPost(const QString &url, const QString &contentType, const QByteArray &body, int timeoutMs) {
    const QUrl parsed(url);
    const bool secure = parsed.scheme() == QLatin1String("https");
    if (!parsed.isValid() || parsed.host().isEmpty() || (!secure && parsed.scheme() != QLatin1String("http")))
        throw PlatformError(QStringLiteral("http または https のアドレスではありません"));
    Handle session(WinHttpOpen(L"SEALDAY", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) // before Windows 8.1: the proxy the system was set to
        session.reset(WinHttpOpen(L"SEALDAY", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session)
        fail();
    WinHttpSetTimeouts(session.get(), timeoutMs, timeoutMs, timeoutMs, timeoutMs);
    const QString host = parsed.host();
    Handle connection(WinHttpConnect(session.get(), wide(host),
                                     INTERNET_PORT(parsed.port(secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT)), 0));
    if (!connection)
        fail();
    QString path = QString::fromLatin1(parsed.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment));
    if (path.isEmpty())
        path = QStringLiteral("/");
    Handle request(WinHttpOpenRequest(connection.get(), L"POST", wide(path), nullptr, WINHTTP_NO_REFERER,
                                      WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0));
    if (!request)
        fail();
    // The wait for the answer's headers has a timeout of its own.
    DWORD responseTimeout = DWORD(timeoutMs);
    WinHttpSetOption(request.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &responseTimeout, sizeof responseTimeout);
    const QString header = QStringLiteral("Content-Type: %1\r\n").arg(contentType);
    if (!WinHttpSendRequest(request.get(), wide(header), DWORD(-1), const_cast<char *>(body.constData()), DWORD(body.size()),
                            DWORD(body.size()), 0) ||
        !WinHttpReceiveResponse(request.get(), nullptr))
        fail();
    const DWORD status = statusOf(request.get());
    if (status < 200 || status >= 300)
        throw PlatformError(QStringLiteral("HTTP %1").arg(status));
    return bodyOf(request.get());
}

} // namespace platform
