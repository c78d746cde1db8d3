#include "pageitems.h"

namespace pdfstamp {

SignatureCheck::Verdict SignatureCheck::verdict() const {
    if (!valid || (hasTimeStamp && !timeStampHolds))
        return Verdict::Broken;
    bool look = !trusted || (hasTimeStamp && !timeStampTrusted);
    for (const SignatureChange &change : changes) {
        if (change.kind == SignatureChange::Kind::Other || change.forbidden)
            return Verdict::Broken;
        look = look || change.kind != SignatureChange::Kind::Signature || change.coversContent;
    }
    return look ? Verdict::NeedsLook : Verdict::Holds;
}

} // namespace pdfstamp
