// Any bytes as a batch CSV: records come out or a syntax error naming a line,
// never a crash, and the reader holds no more than a record's bound (a
// larger record comes out empty, marked too large).
#include "cli/csvstream.h"

#include <QBuffer>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QBuffer input(&bytes);
    input.open(QIODevice::ReadOnly);
    cli::CsvStream csv(input);
    qint64 line = 0;
    while (const auto record = csv.next()) {
        if (csv.line() < line || record->empty() != csv.tooLarge())
            std::abort(); // records begin in order, each with a field unless too large to keep
        line = csv.line();
        for (const QByteArray &field : *record)
            (void)QString::fromUtf8(field);
    }
    if (!csv.error().isEmpty() && !csv.error().startsWith(QStringLiteral("line ")))
        std::abort();
    return 0;
}
