/*
 * Writes each message as a whole line and flushes it.
 */
#include "output.h"

#include "platform/console.h"

namespace cli {

void say(FILE *stream, const QString &text) {
    platform::writeText(stream, text + QLatin1Char('\n'));
    std::fflush(stream);
}

} // namespace cli
