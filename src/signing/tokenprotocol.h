#pragma once

#include <QByteArray>
#include <QList>

namespace signing {

// What SEALDAY and its token worker say to each other over the worker's
// standard input and output: frames of a 4-byte big-endian length, a kind
// byte, then fields, each a 4-byte big-endian length and its bytes.
namespace frame {
constexpr char open = 'O';        // module, token label, PIN, certificate
constexpr char sign = 'S';        // SHA-256 digest
constexpr char certificate = 'C'; // the chosen certificate's DER
constexpr char signature = 'G';   // the digest's signature (RSA bytes, or EC's r and s)
constexpr char refused = 'E';     // SigningProblem::Why as a number, the message
constexpr quint32 largest = 1 << 20;
} // namespace frame

void appendLength(QByteArray &to, quint32 length);
quint32 lengthAt(const char *bytes);
QByteArray frameOf(char kind, const QList<QByteArray> &fields);
// The fields of a frame's body after its kind; false when they do not add up.
bool fieldsOf(const QByteArray &body, QList<QByteArray> &fields);
// All of `bytes` sent on the socket `fd`, or false.
bool sendAll(int fd, const QByteArray &bytes);

} // namespace signing
