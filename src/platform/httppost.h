#pragma once

#include "platform/error.h"

#include <QByteArray>
#include <QString>

// One HTTP POST and its answer, waited for: what a time-stamp authority is
// asked with. Qt Network on Linux, WinHTTP on Windows (the program's Qt for
// Windows is built without a network module). Only the PDF module links it.
namespace platform {

// The body of the answer to `body` POSTed to `url` (http or https) as
// `contentType`, waiting `timeoutMs` at most. Throws PlatformError with the
// reason when there is no answer or it is not a success (2xx).
QByteArray httpPost(const QString &url, const QString &contentType, const QByteArray &body, int timeoutMs);

} // namespace platform
