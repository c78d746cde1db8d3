#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

// Texts of the seal are counted and cut as Windows code page 932 (Shift_JIS
// with the NEC and IBM extensions): a full-width character is two bytes.
namespace platform::cp932 {

// Bytes in the code page. Every character it cannot hold counts as the
// two-byte substitute, invisible ones and lone surrogates included, so it
// counts like the full-width glyph it is drawn as.
qsizetype byteLength(const QString &text);

// The text of code page 932 bytes (what Excel writes on Japanese Windows), or
// nothing when some bytes are no character of the code page.
std::optional<QString> decode(QByteArrayView bytes);

namespace detail {
// Bytes the system's converter gives one BMP character, 0 when the code page
// cannot hold it (or the converter drops it). Asked once a character.
int codePageLength(char16_t c);
} // namespace detail

// The longest prefix of whole characters that fits in maxBytes.
QString truncateToBytes(const QString &text, qsizetype maxBytes);

} // namespace platform::cp932
