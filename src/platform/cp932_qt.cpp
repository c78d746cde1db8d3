#include "cp932.h"

#include <QStringDecoder>
#include <QStringEncoder>

// Qt's converter for the code page: ICU's table, which Debian's Qt has.
namespace platform::cp932 {

std::optional<QString> decode(QByteArrayView bytes) {
    QStringDecoder decoder("CP932", QStringConverter::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

int detail::codePageLength(char16_t c) {
    // The converter drops some characters silently (variation selectors,
    // zero-width blanks): those come back empty and count as 0.
    QStringEncoder encoder("CP932", QStringConverter::Flag::Stateless);
    const QChar ch(c);
    const QByteArray bytes = encoder.encode(QStringView(&ch, 1));
    return encoder.hasError() ? 0 : int(bytes.size());
}

} // namespace platform::cp932
