#pragma once

#include "signing/signingproblem.h"

#include <QByteArray>

#include <functional>

namespace signing {

// The signature with an RFC 3161 time-stamp token on it (PAdES B-T): the
// token of the signature's value, asked of a time-stamp authority through
// `ask` (the query's DER in, the response's DER out; it throws
// SigningProblem when the authority cannot be reached), added as the
// signer's unsigned attribute once it holds (its signature with the
// certificate it carries, that certificate's use for time stamping, its
// imprint, its nonce) and its authority is trusted: its chain leads to a
// certificate of the system's or of `trustedPem` (PEM). Throws SigningProblem.
QByteArray withTimeStamp(const QByteArray &cms, const std::function<QByteArray(const QByteArray &query)> &ask,
                         const QByteArray &trustedPem = {});

} // namespace signing
