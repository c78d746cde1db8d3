#pragma once

#include "qpdfdocument.h"
#include "stamping.h"

#include <QByteArray>

#include <memory>

namespace signing {
class Signer;
}

namespace pdfstamp {

// Room for a signature's CMS (its certificate chain included), and its
// byte range's numbers, both written once the update's bytes are known.
constexpr size_t kSignatureBytes = 16384;
constexpr const char *kByteRangePlaceholder = "[0 9999999999 9999999999 9999999999]";

// The key an update is signed with, opened once (a token's session, a
// store's key) before anything is built, and kept until it has signed.
// Throws PdfProblem when the key cannot sign (its password, its
// certificate); where this build cannot sign at all, says so.
std::shared_ptr<signing::Signer> openSigningKey(const SealSigning &signing);

// The common name (CN) of the key's certificate, empty when it has none:
// the signature dictionary's /Name.
QString signerCommonName(const signing::Signer &key);

// Who signs with the key, as its certificate says, the key opened kept in
// signing.openedKey. Throws PdfProblem.
QString openSigner(SealSigning &signing);

// The system store's certificates that can sign.
std::vector<StoreSigningKey> storeSigningKeys();

// The update's signature made by `key`: the byte range filled in, the
// original's bytes and the update's (but for the CMS's place) signed, the
// CMS checked and put there. Returns, when the time stamp was optional and
// its authority out of reach, why the signature has none. Throws PdfProblem.
QString signIncrement(QpdfDocument &doc, QByteArray &increment, const SealSigning &signing, const signing::Signer &key);

} // namespace pdfstamp
