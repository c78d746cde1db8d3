#pragma once

// Digital signatures of PDFs as CMS (CAdES, detached), made and checked by
// OpenSSL: no cryptography or ASN.1 of our own. Only the PDF module uses it.
// The whole of it: keys (signer.h), the CMS made and checked (cms.h), time
// stamps (timestamp.h) and revocation (revocation.h).
#include "signing/cms.h"
#include "signing/revocation.h"
#include "signing/signer.h"
#include "signing/signingproblem.h"
#include "signing/timestamp.h"
