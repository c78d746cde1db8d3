#include "tokenworker.h"

// A token's module runs here, away from SEALDAY: a module that crashes or
// hangs ends only this process.
int main() { return signing::serveTokenRequests(); }
