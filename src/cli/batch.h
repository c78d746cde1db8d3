#pragma once

#include "sealrequest.h"

#include <QString>

#include <cstdio>

namespace cli {

// Makes one seal per row of a CSV file into `outputDir`. A file that is not
// CSV makes nothing; a bad row is reported with its line and the others are
// made. Returns the exit code.
int runBatch(const QString &csvPath, const QString &outputDir, const SealRequest &defaults,
             exporting::SealFormat format, bool formatGiven, const exporting::OutputSize &size, FILE *err,
             bool progress);

} // namespace cli
