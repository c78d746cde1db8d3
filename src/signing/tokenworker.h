#pragma once

namespace signing {

// The token worker's loop (the program sealday-token, started by
// signerFromToken): it loads the token's PKCS#11 module, logs in, chooses
// the certificate and signs digests, answering over its standard input and
// output, until its input ends. Its exit code.
int serveTokenRequests();

} // namespace signing
