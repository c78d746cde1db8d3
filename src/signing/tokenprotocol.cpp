/*
 * Packs a kind byte and its fields into a length-prefixed frame, splits a received body back into
 * fields, and writes whole frames to a socket; callers read the leading 4-byte length themselves
 * and pass on only the body.
 */
#include "tokenprotocol.h"

#include <sys/socket.h>

#include <cerrno>

// The frames SEALDAY and its token worker exchange.
namespace signing {

void appendLength(QByteArray &to, quint32 length) {
    const char bytes[4] = {char(length >> 24), char(length >> 16), char(length >> 8), char(length)};
    to.append(bytes, 4);
}

quint32 lengthAt(const char *bytes) {
    const auto *b = reinterpret_cast<const unsigned char *>(bytes);
    return quint32(b[0]) << 24 | quint32(b[1]) << 16 | quint32(b[2]) << 8 | quint32(b[3]);
}

QByteArray frameOf(char kind, const QList<QByteArray> &fields) {
    QByteArray body(1, kind);
    for (const QByteArray &field : fields) {
        appendLength(body, quint32(field.size()));
        body += field;
    }
    QByteArray whole;
    appendLength(whole, quint32(body.size()));
    return whole + body;
}

// Fields are appended as they are read, so a false result may leave some in `fields`. A body of
// the kind byte alone gives no fields and true.
bool fieldsOf(const QByteArray &body, QList<QByteArray> &fields) {
    qsizetype at = 1;
    while (at < body.size()) {
        if (body.size() - at < 4)
            return false;
        const quint32 length = lengthAt(body.constData() + at);
        at += 4;
        if (length > quint32(body.size() - at))
            return false;
        fields << body.mid(at, qsizetype(length));
        at += qsizetype(length);
    }
    return true;
}

bool sendAll(int fd, const QByteArray &bytes) {
    for (qsizetype sent = 0; sent < bytes.size();) {
        // With MSG_NOSIGNAL a peer that has gone shows up as a failed send, not as a SIGPIPE that
        // would end the process.
        const ssize_t n = ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

} // namespace signing
