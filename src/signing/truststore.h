#pragma once

#include "openssldata.h"

#include <QByteArray>

namespace signing {

// The system's trusted certificates and those of `trustedPem`: the system's
// store itself when it adds none; else a store of the system's certificates
// by reference, their folder looked into as the system's store does, and
// those added, kept for the next signature checked with the same.
Store trustedStore(const QByteArray &trustedPem);

} // namespace signing
