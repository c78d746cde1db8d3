#include "cp932.h"

#include <QStringEncoder>

namespace platform::cp932 {

QByteArray encode(const QString &text) {
    QStringEncoder encoder("CP932", QStringConverter::Flag::Stateless);
    return encoder.encode(text);
}

qsizetype byteLength(const QString &text) {
    // ASCII-only texts (every date text) need no converter.
    bool ascii = true;
    for (QChar c : text) {
        if (c.unicode() >= 0x80) {
            ascii = false;
            break;
        }
    }
    return ascii ? text.size() : encode(text).size();
}

qsizetype lastSeparator(QByteArrayView bytes, QByteArrayView separators) {
    qsizetype found = -1;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (isLeadByte(b)) {
            ++i; // the trail byte is never a separator
            continue;
        }
        if (separators.contains(static_cast<char>(b)))
            found = i;
    }
    return found;
}

QString truncateToBytes(const QString &text, qsizetype maxBytes) {
    if (byteLength(text) <= maxBytes)
        return text;
    QString out;
    qsizetype used = 0;
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype len = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QString ch = text.mid(i, len);
        const qsizetype n = byteLength(ch);
        if (used + n > maxBytes)
            break;
        out += ch;
        used += n;
        i += len;
    }
    return out;
}

} // namespace platform::cp932
