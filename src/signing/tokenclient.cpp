#include "signing/signer.h"

#ifdef SEALDAY_PKCS11
#include "delegatedkey.h"
#include "tokenprotocol.h"

#include "platform/modules.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#endif

// A token's key, reached through the worker process that loads its module.
namespace signing {

#ifdef SEALDAY_PKCS11
namespace {

// How long the worker may take: loading the module, logging in (a PIN pad
// waits for its user) and choosing the certificate, then each signature (a
// card may ask for its PIN again). SEALDAY_TOKEN_TIMEOUT (seconds) shortens
// both, for tests of modules that hang.
int tokenSeconds(int usual) {
    bool ok = false;
    const int set = qEnvironmentVariableIntValue("SEALDAY_TOKEN_TIMEOUT", &ok);
    return ok && set > 0 ? set : usual;
}
constexpr int openSeconds = 60;
constexpr int signSeconds = 60;

// The worker program: SEALDAY_TOKEN_WORKER names it (tests), else the one
// beside the program's modules.
QString tokenWorkerProgram() {
    const QString named = qEnvironmentVariable("SEALDAY_TOKEN_WORKER");
    if (!named.isEmpty())
        return named;
    for (const QString &folder : platform::moduleFolders())
        if (QFileInfo(folder + QStringLiteral("/sealday-token")).isExecutable())
            return folder + QStringLiteral("/sealday-token");
    return QStringLiteral("sealday-token");
}

// A worker process of our own that loads the token's module, so that a
// module that crashes or hangs takes only the worker with it. It lives as
// long as the key it signs for.
class TokenWorker {
public:
    explicit TokenWorker(const QString &module) : m_module(module) {
        const QString program = tokenWorkerProgram();
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            throw SigningProblem(SigningProblem::Why::Token, QStringLiteral("トークンの鍵を扱うプログラムを起動できません: %1").arg(QString::fromLocal8Bit(strerror(errno))));
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
        const QByteArray path = QFile::encodeName(program);
        char *argv[] = {const_cast<char *>(path.constData()), nullptr};
        const int spawned = posix_spawn(&m_pid, path.constData(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(ends[1]);
        m_socket = ends[0];
        if (spawned != 0) {
            m_pid = -1;
            close(m_socket);
            throw SigningProblem(SigningProblem::Why::Token, QStringLiteral("トークンの鍵を扱うプログラム %1 を起動できません: %2")
                                                                  .arg(program, QString::fromLocal8Bit(strerror(spawned))));
        }
    }
    ~TokenWorker() {
        close(m_socket); // the worker ends at the end of its input
        if (m_pid > 0 && !exited(2000))
            end();
    }
    TokenWorker(const TokenWorker &) = delete;
    TokenWorker &operator=(const TokenWorker &) = delete;

    // The worker's answer to one request within `seconds`: its kind and
    // fields. A refusal becomes a SigningProblem of its kind; a worker that
    // dies, answers garbage or is late is ended, and said to have done so.
    QList<QByteArray> ask(char kind, const QList<QByteArray> &fields, char expected, int seconds) {
        if (m_pid <= 0)
            throw SigningProblem(SigningProblem::Why::Token, m_lastProblem);
        const qint64 deadline = QDateTime::currentMSecsSinceEpoch() + qint64(seconds) * 1000;
        if (!sendAll(m_socket, frameOf(kind, fields)))
            fail(died());
        char head[4];
        receive(head, 4, deadline, seconds);
        const quint32 length = lengthAt(head);
        if (length == 0 || length > frame::largest)
            fail(garbled());
        QByteArray body(qsizetype(length), Qt::Uninitialized);
        receive(body.data(), length, deadline, seconds);
        QList<QByteArray> answer;
        if (!fieldsOf(body, answer))
            fail(garbled());
        if (body[0] == frame::refused && answer.size() == 2) {
            const int why = answer[0].toInt();
            throw SigningProblem(why >= 0 && why <= int(SigningProblem::Why::Token) ? SigningProblem::Why(why) : SigningProblem::Why::Token,
                                 QString::fromUtf8(answer[1]));
        }
        if (body[0] != expected || answer.size() != 1 || answer[0].isEmpty())
            fail(garbled());
        return answer;
    }

private:
    void receive(char *into, size_t size, qint64 deadline, int seconds) {
        for (size_t got = 0; got < size;) {
            const qint64 left = deadline - QDateTime::currentMSecsSinceEpoch();
            pollfd waiting{m_socket, POLLIN, 0};
            const int ready = left > 0 ? poll(&waiting, 1, int(std::min<qint64>(left, 1000))) : 0;
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready == 0 && left > 0)
                continue;
            if (ready == 0) {
                end();
                fail(QStringLiteral("トークンのモジュール %1 が %2 秒以内に答えません").arg(m_module).arg(seconds));
            }
            const ssize_t n = recv(m_socket, into + got, size - got, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                fail(died());
            got += size_t(n);
        }
    }
    // Whether the worker has ended within `ms`; its status is then kept.
    bool exited(int ms) {
        for (int waited = 0;; waited += 20) {
            const pid_t done = waitpid(m_pid, &m_status, WNOHANG);
            if (done == m_pid || (done < 0 && errno != EINTR)) {
                m_pid = -1;
                return true;
            }
            if (waited >= ms)
                return false;
            usleep(20000);
        }
    }
    void end() {
        if (m_pid <= 0)
            return;
        kill(m_pid, SIGKILL);
        while (waitpid(m_pid, &m_status, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
    }
    QString died() {
        if (!exited(2000))
            end();
        if (WIFSIGNALED(m_status))
            return QStringLiteral("トークンのモジュール %1 が異常終了しました（シグナル %2）").arg(m_module).arg(WTERMSIG(m_status));
        return QStringLiteral("トークンのモジュール %1 が異常終了しました（終了コード %2）").arg(m_module).arg(WEXITSTATUS(m_status));
    }
    QString garbled() {
        end();
        return QStringLiteral("トークンのモジュール %1 が読めない答えを返しました").arg(m_module);
    }
    [[noreturn]] void fail(const QString &why) {
        end();
        m_lastProblem = why;
        throw SigningProblem(SigningProblem::Why::Token, why);
    }

    QString m_module;
    pid_t m_pid = -1;
    int m_socket = -1;
    int m_status = 0;
    QString m_lastProblem;
};

} // namespace

std::unique_ptr<Signer> signerFromToken(const QString &module, const QString &label, const QString &pin,
                                        const QString &certificate) {
    auto worker = std::make_shared<TokenWorker>(module);
    QByteArray pinBytes = pin.toUtf8();
    QList<QByteArray> der;
    try {
        der = worker->ask(frame::open, {module.toUtf8(), label.toUtf8(), pinBytes, certificate.toUtf8()}, frame::certificate,
                          tokenSeconds(openSeconds));
    } catch (...) {
        pinBytes.fill('\0');
        throw;
    }
    pinBytes.fill('\0');
    Cert cert = certificateOf(der.front());
    if (!cert)
        throw SigningProblem(SigningProblem::Why::Token, QStringLiteral("トークンのモジュール %1 が読めない答えを返しました").arg(module));
    Key key = delegatedKeyFor(cert.get(), [worker](const QByteArray &digest, bool) {
        return worker->ask(frame::sign, {digest}, frame::signature, tokenSeconds(signSeconds)).front();
    });
    return std::make_unique<DelegatedSigner>(std::move(key), std::move(cert), Certs(sk_X509_new_null()));
}
#else
std::unique_ptr<Signer> signerFromToken(const QString &, const QString &, const QString &, const QString &) {
    throw SigningProblem(SigningProblem::Why::Token, QStringLiteral("この SEALDAY はトークン（PKCS#11）の鍵で署名できません。PKCS#12 のファイル（.p12, .pfx）で署名してください"));
}
#endif

} // namespace signing
