/*
 * Answers with an empty list and asks the system nothing.
 */
#include "trustedroots.h"

namespace platform {

QList<QByteArray> trustedRootCertificates() { return {}; }

} // namespace platform
