#pragma once

#include "openssldata.h"

#include "signing/cms.h"

#include <openssl/pkcs7.h>

// A signature's RFC 3161 time-stamp token as a signature's check reads it.
namespace signing {

using Pkcs7 = std::unique_ptr<PKCS7, Deleter<PKCS7, PKCS7_free>>;

// The certificates a token carries (its own), or none.
STACK_OF(X509) *certificatesOf(PKCS7 *token);
// The certificate among its own that signed the token, or none.
X509 *authorityOf(PKCS7 *token);

// The signer's time-stamp token, if it has one, checked into `result`: its
// time shown only when the token holds and its authority is trusted. The
// token and its time are kept in `token` and `tokenTime`.
void checkTimeStamp(CMS_SignerInfo *si, X509_STORE *store, const QDateTime &claimed, Checked &result, Pkcs7 &token,
                    QDateTime &tokenTime);

} // namespace signing
