#pragma once

#include <QString>

namespace platform {

// The executable's file name up to its first ".", every character after the
// first in lower case (the first stays as it is):
// "/opt/SEALDAY.EXE" gives "Sealday", "/usr/bin/sealday" gives "sealday".
QString applicationTitleFromPath(const QString &executablePath);

// The title of this process (from the running executable's path).
QString applicationTitle();

// The error box text: the message with "." appended unless it is empty or its
// last character sorts at or below ".".
QString withFinalPeriod(const QString &message);

} // namespace platform
