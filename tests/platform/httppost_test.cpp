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

// Answers one request with `answer` (nothing at all for an empty one, the
// connection held until the client goes) and keeps what was asked.
class OneAnswerServer {
public:
    explicit OneAnswerServer(QByteArray answer) : m_answer(std::move(answer)) {
#ifdef _WIN32
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
#endif
        m_listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address);
        listen(m_listener, 1);
        socklen_t size = sizeof address;
        getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &size);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~OneAnswerServer() {
        m_done = true;
        closeSocket(m_listener); // ends an accept still waiting
        m_thread.join();
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/tsa?x=1").arg(m_port); }
    QByteArray asked() {
        m_thread.join();
        m_thread = std::thread([] {});
        return m_asked;
    }

private:
    void serve() {
        const Socket client = accept(m_listener, nullptr, nullptr);
        if (client == Socket(-1))
            return;
        char buffer[4096];
        for (;;) {
            const qsizetype header = m_asked.indexOf("\r\n\r\n");
            if (header >= 0) {
                const qsizetype at = m_asked.toLower().indexOf("content-length:");
                const qsizetype length = at < 0 ? 0 : m_asked.mid(at + 15, m_asked.indexOf('\r', at) - at - 15).trimmed().toLongLong();
                if (m_asked.size() >= header + 4 + length)
                    break;
            }
            const int n = int(recv(client, buffer, sizeof buffer, 0));
            if (n <= 0)
                break;
            m_asked.append(buffer, n);
        }
        if (!m_answer.isEmpty())
            send(client, m_answer.constData(), int(m_answer.size()), 0);
        else // held open until the test is done: the client gives up first
            while (!m_done)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        closeSocket(client);
    }

    QByteArray m_answer, m_asked;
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
    OneAnswerServer server(answer("200 OK", reply));
    EXPECT_EQ(platform::httpPost(server.url(), QStringLiteral("application/timestamp-query"), query, 10000), reply);
    const QByteArray asked = server.asked();
    EXPECT_TRUE(asked.startsWith("POST /tsa?x=1 HTTP/1.1\r\n")) << asked.constData();
    EXPECT_TRUE(asked.toLower().contains("content-type: application/timestamp-query\r\n")) << asked.constData();
    EXPECT_TRUE(asked.endsWith("\r\n\r\n" + query));
}

// Whatever is not an answer with a body is an error that says why.
TEST(HttpPost, WhatIsNoAnswerThrows) {
    const struct {
        const char *name;
        QByteArray answer; // empty: a server that never answers
        int timeoutMs;
    } cases[] = {
        {"a server error", answer("500 Internal Server Error", "broken"), 10000},
        {"not found", answer("404 Not Found", "none"), 10000},
        {"no answer in time", {}, 1000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        OneAnswerServer server(c.answer);
        EXPECT_THROW(platform::httpPost(server.url(), QStringLiteral("application/timestamp-query"), "q", c.timeoutMs),
                     platform::PlatformError);
    }
    for (const char *url : {"http://127.0.0.1:1/", "ftp://127.0.0.1/", "not a url"}) {
        SCOPED_TRACE(url);
        EXPECT_THROW(platform::httpPost(QString::fromLatin1(url), QStringLiteral("application/timestamp-query"), "q", 5000),
                     platform::PlatformError);
    }
}
