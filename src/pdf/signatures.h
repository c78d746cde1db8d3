#pragma once

#include "qpdfdocument.h"
#include "stamping.h"

#include <QByteArray>

namespace pdfstamp {

// Room for a signature's CMS (its certificate chain included), and its
// byte range's numbers, both written once the update's bytes are known.
constexpr size_t kSignatureBytes = 16384;
constexpr const char *kByteRangePlaceholder = "[0 9999999999 9999999999 9999999999]";

// Throws PdfProblem when the key cannot sign (its password, its certificate);
// where this build cannot sign at all, says so.
void checkSigningKey(const SealSigning &signing);

// Who signs with the key, as its certificate says. Throws PdfProblem.
QString signerSubject(const SealSigning &signing);

// The system store's certificates that can sign.
std::vector<StoreSigningKey> storeSigningKeys();

// The update's signature made: the byte range filled in, the original's
// bytes and the update's (but for the CMS's place) signed, the CMS put
// there. Returns, when the time stamp was optional and its authority out of
// reach, why the signature has none. Throws PdfProblem.
QString signIncrement(QpdfDocument &doc, QByteArray &increment, const SealSigning &signing);

} // namespace pdfstamp
