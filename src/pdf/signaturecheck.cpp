/*
 * Weighs a signature's findings and the changes recorded with it into one verdict; a single broken
 * finding outweighs whatever else holds.
 */
#include "pageitems.h"

namespace pdfstamp {

SignatureCheck::Verdict SignatureCheck::verdict() const {
    if (!valid || (hasTimeStamp && !timeStampHolds) || weakDigest == QLatin1String("MD5") ||
        revocation == Revocation::RevokedBefore)
        return Verdict::Broken;
    // A certificate revoked afterwards passes without a look only under a time stamp that both
    // holds and is trusted.
    bool look = !trusted || (hasTimeStamp && !timeStampTrusted) || !weakDigest.isEmpty() || revocation == Revocation::Unknown ||
                (revocation == Revocation::RevokedAfter && !(hasTimeStamp && timeStampHolds && timeStampTrusted));
    for (const SignatureChange &change : changes) {
        if (change.kind == SignatureChange::Kind::Other || change.forbidden)
            return Verdict::Broken;
        look = look || change.kind != SignatureChange::Kind::Signature || change.coversContent;
    }
    return look ? Verdict::NeedsLook : Verdict::Holds;
}

} // namespace pdfstamp
