// The HTTP POST a time-stamp authority is asked with, against a one-answer
// server of the test's own on 127.0.0.1 (plain sockets, so that the same
// test runs the Qt client on Linux and WinHTTP under Wine).
#include "platform/httppost.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
using Socket = SOCKET;
static void closeSocket(Socket s) { closesocket(s); }
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
using Socket = int;
static void closeSocket(Socket s) { close(s); }
#endif

namespace {

// Answers each connection's request with the next of `answers` (nothing at
// all for an empty one, the connection held until the client goes), a byte
// every `dripMs` when given, and keeps what was asked.
class LoopbackServer {
public:
    explicit LoopbackServer(std::vector<QByteArray> answers, int dripMs = 0) : m_answers(std::move(answers)), m_dripMs(dripMs) {
#ifdef _WIN32
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
#endif
        m_listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address);
        listen(m_listener, 4);
        socklen_t size = sizeof address;
        getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &size);
        m_port = ntohs(address.sin_port);
        for (QByteArray &answer : m_answers) // "PORT" in an answer: this server's
            answer.replace("PORT", QByteArray::number(m_port));
        m_thread = std::thread([this] {
            for (const QByteArray &answer : m_answers)
                if (!serve(answer))
                    return;
        });
    }
    explicit LoopbackServer(QByteArray answer, int dripMs = 0) : LoopbackServer(std::vector<QByteArray>{std::move(answer)}, dripMs) {}
    ~LoopbackServer() {
        m_done = true;
        shutdown(m_listener, 2); // ends an accept still waiting (SHUT_RDWR, SD_BOTH)
        closeSocket(m_listener);
        m_thread.join();
    }
    int port() const { return m_port; }
    QString url(const char *path = "/tsa?x=1") const { return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(QLatin1String(path)); }
    // What was asked, every request one after the other, once the server is done.
    QByteArray asked() {
        m_thread.join();
        m_thread = std::thread([] {});
        return m_asked;
    }

private:
    bool serve(const QByteArray &answer) {
        const Socket client = accept(m_listener, nullptr, nullptr);
        if (client == Socket(-1))
            return false;
        char buffer[4096];
        QByteArray asked;
        for (;;) {
            const qsizetype header = asked.indexOf("\r\n\r\n");
            if (header >= 0) {
                const qsizetype at = asked.toLower().indexOf("content-length:");
                const qsizetype length = at < 0 ? 0 : asked.mid(at + 15, asked.indexOf('\r', at) - at - 15).trimmed().toLongLong();
                if (asked.size() >= header + 4 + length)
                    break;
            }
            const int n = int(recv(client, buffer, sizeof buffer, 0));
            if (n <= 0)
                break;
            asked.append(buffer, n);
        }
        m_asked += asked;
        const qsizetype step = m_dripMs ? 1 : 64 * 1024;
        for (qsizetype at = 0; at < answer.size() && !m_done; at += step) {
            if (send(client, answer.constData() + at, int(std::min(step, answer.size() - at)), kNoSignal) <= 0)
                break; // the client gave up
            if (m_dripMs)
                std::this_thread::sleep_for(std::chrono::milliseconds(m_dripMs));
        }
        if (answer.isEmpty()) // held open until the test is done: the client gives up first
            while (!m_done)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        closeSocket(client);
        return true;
    }

#ifdef MSG_NOSIGNAL
    static constexpr int kNoSignal = MSG_NOSIGNAL; // a client gone is no SIGPIPE
#else
    static constexpr int kNoSignal = 0;
#endif
    std::vector<QByteArray> m_answers;
    int m_dripMs;
    QByteArray m_asked;
    std::atomic<bool> m_done = false;
    Socket m_listener;
    int m_port = 0;
    std::thread m_thread;
};

QByteArray answer(const char *status, const QByteArray &body) {
    return QByteArray("HTTP/1.1 ") + status + "\r\nContent-Type: application/timestamp-reply\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

} // namespace

TEST(HttpPost, TheAnswerOfASuccessAndTheRequestAsSent) {
    const QByteArray query("\x30\x29\x02\x01\x01\x00\xff", 7); // bytes, NULs too
    const QByteArray reply("\x30\x03\x02\x01\x00\x00", 6);
    LoopbackServer server(answer("200 OK", reply));
    EXPECT_EQ(platform::httpPost(server.url(), QStringLiteral("application/timestamp-query"), query, 10000), reply);
    const QByteArray asked = server.asked();
    EXPECT_TRUE(asked.startsWith("POST /tsa?x=1 HTTP/1.1\r\n")) << asked.constData();
    EXPECT_TRUE(asked.toLower().contains("content-type: application/timestamp-query\r\n")) << asked.constData();
    EXPECT_TRUE(asked.endsWith("\r\n\r\n" + query));
}

QByteArray redirect(const QByteArray &location) {
    return "HTTP/1.1 307 Temporary Redirect\r\nLocation: " + location + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

const QString kQuery = QStringLiteral("application/timestamp-query");

platform::HttpLimits limits(int deadlineMs) {
    platform::HttpLimits l;
    l.deadlineMs = deadlineMs;
    l.answerTypes = {QStringLiteral("application/timestamp-reply")};
    return l;
}

// A redirect to the same scheme, host and port is followed, the query sent
// again as it was.
TEST(HttpPost, ARedirectToTheSameAuthorityIsFollowed) {
    const QByteArray reply("\x30\x03\x02\x01\x00", 5);
    LoopbackServer server(std::vector<QByteArray>{redirect("/moved"), answer("200 OK", reply)});
    EXPECT_EQ(platform::httpPost(server.url(), kQuery, "the query", limits(10000)), reply);
    const QByteArray asked = server.asked();
    EXPECT_TRUE(asked.contains("POST /moved HTTP/1.1\r\n")) << asked.constData();
    EXPECT_EQ(asked.count("the query"), 2) << asked.constData();
}

// Whatever is not a whole answer of a success, of the type asked for, in
// time and within the size limit, is an error that says why: no more is
// read than the limit, no wait lasts past the deadline, no redirect goes
// elsewhere.
TEST(HttpPost, WhatIsNoAnswerToUseThrowsWhy) {
    using Kind = platform::HttpFailure::Kind;
    const QByteArray big(qsizetype(1) << 21, 'x');
    const QByteArray streamed = "HTTP/1.1 200 OK\r\nContent-Type: application/timestamp-reply\r\nConnection: close\r\n\r\n" + big;
    const struct {
        const char *name;
        std::vector<QByteArray> answers; // an empty one: a server that never answers
        int dripMs, deadlineMs;
        Kind kind;
        const char *detail; // "PORT" stands for the server's port
        const char *said;
    } cases[] = {
        {"a server error", {answer("503 Service Unavailable", "busy")}, 0, 10000, Kind::Status, "503", "HTTP 503 が返りました"},
        {"not found", {answer("404 Not Found", "none")}, 0, 10000, Kind::Status, "404", "HTTP 404 が返りました"},
        {"no answer in time", {{}}, 0, 1000, Kind::TimedOut, "1", "1 秒以内に答えが終わりません"},
        {"an answer a byte at a time", {answer("200 OK", QByteArray(200, '0'))}, 100, 1500, Kind::TimedOut, "2",
         "2 秒以内に答えが終わりません"},
        {"too large, as its length says", {answer("200 OK", big)}, 0, 10000, Kind::TooLarge, "1048576",
         "答えが大きすぎます（1 MiB まで）"},
        {"too large, without a length", {streamed}, 0, 10000, Kind::TooLarge, "1048576", "答えが大きすぎます（1 MiB まで）"},
        {"a redirect to another host", {redirect("http://127.0.0.2:PORT/tsa")}, 0, 10000, Kind::Redirected,
         "http://127.0.0.2:PORT/tsa", "別のところ（http://127.0.0.2:PORT/tsa）へ転送されました"},
        {"a redirect to another port", {redirect("http://127.0.0.1:1/tsa")}, 0, 10000, Kind::Redirected, "http://127.0.0.1:1/tsa",
         "へ転送されました。転送には従いません"},
        {"a redirect to https", {redirect("https://127.0.0.1:PORT/tsa")}, 0, 10000, Kind::Redirected,
         "https://127.0.0.1:PORT/tsa", "へ転送されました"},
        {"a redirect loop", std::vector<QByteArray>(4, redirect("/tsa?x=1")), 0, 10000, Kind::RedirectLoop,
         "http://127.0.0.1:PORT/tsa?x=1", "転送が続きすぎます（4 回"},
        {"another content type", {"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 2\r\nConnection: close\r\n\r\nhi"},
         0, 10000, Kind::ContentType, "text/html", "答えの種類（Content-Type: text/html）が違います"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server(c.answers, c.dripMs);
        const auto withPort = [&](const char *text) { return QString::fromUtf8(text).replace("PORT", QString::number(server.port())); };
        try {
            platform::httpPost(server.url(), kQuery, "q", limits(c.deadlineMs));
            ADD_FAILURE() << "an answer";
        } catch (const platform::HttpFailure &failure) {
            EXPECT_EQ(failure.kind, c.kind) << failure.message().toStdString();
            EXPECT_EQ(failure.detail, withPort(c.detail));
            EXPECT_TRUE(failure.message().contains(withPort(c.said))) << failure.message().toStdString();
        }
    }
    for (const char *url : {"http://127.0.0.1:1/", "ftp://127.0.0.1/", "not a url"}) {
        SCOPED_TRACE(url);
        try {
            platform::httpPost(QString::fromLatin1(url), kQuery, "q", 5000);
            ADD_FAILURE() << "an answer";
        } catch (const platform::HttpFailure &failure) {
            EXPECT_EQ(failure.kind, Kind::Unreachable) << failure.message().toStdString();
            EXPECT_FALSE(failure.message().isEmpty());
        }
    }
}
