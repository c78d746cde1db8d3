/*
 * Reads a signature from the file's raw bytes instead of from qpdf's parsed objects, which do not
 * show where a string sits or whether a key came twice. One part walks a dictionary's tokens to
 * find its /Contents string; the other checks that the byte range leaves out a single hex string
 * and ends where a revision ends. Both seek in the input they are given, so its position
 * afterwards is not kept.
 */
#include "signedbytes.h"

#include <QtGlobal>

#include <set>
#include <string>

#include <qpdf/QPDFTokenizer.hh>

namespace pdfstamp {

namespace {

QByteArray bytesAt(QIODevice &file, qint64 from, qint64 length) {
    return file.seek(from) ? file.read(length) : QByteArray();
}

bool isHexDigits(const QByteArray &bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

} // namespace

DictionaryLayout layoutAt(const std::shared_ptr<InputSource> &input, qint64 offset) {
    DictionaryLayout layout;
    using T = QPDFTokenizer;
    QPDFTokenizer tokenizer;
    tokenizer.allowEOF();
    input->seek(offset, SEEK_SET);
    const auto next = [&] { return tokenizer.readToken(input, "signature dictionary", true); };
    const T::Token number = next(), generation = next(), obj = next();
    if (number.getType() != T::tt_integer || generation.getType() != T::tt_integer || obj.getType() != T::tt_word ||
        obj.getValue() != "obj" || next().getType() != T::tt_dict_open)
        return layout;
    std::set<std::string> keys;
    // The limits on entries and nested tokens bound the walk on damaged input. Running out of
    // either returns with wellFormed still false, though the other fields may already be filled.
    for (int entries = 0; entries < 4096; ++entries) {
        const T::Token key = next();
        if (key.getType() == T::tt_dict_close) {
            layout.wellFormed = true;
            return layout;
        }
        if (key.getType() != T::tt_name)
            return layout;
        layout.repeatedKey = layout.repeatedKey || !keys.insert(key.getValue()).second;
        const T::Token value = next();
        // The last offset is where the value's token starts and tell() is just behind it, so the
        // span includes the string's own delimiters. Nested values are skipped below, so only a
        // /Contents of the outer dictionary counts.
        const qint64 valueFrom = input->getLastOffset(), valueTo = input->tell();
        if (key.getValue() == "/Contents" && value.getType() == T::tt_string) {
            layout.contentsFrom = valueFrom;
            layout.contentsTo = valueTo;
        }
        if (value.getType() == T::tt_dict_open || value.getType() == T::tt_array_open) {
            int depth = 1;
            for (int tokens = 0; depth > 0 && tokens < 100000; ++tokens) {
                const T::token_type_e type = next().getType();
                if (type == T::tt_eof || type == T::tt_bad)
                    return layout;
                depth += type == T::tt_dict_open || type == T::tt_array_open;
                depth -= type == T::tt_dict_close || type == T::tt_array_close;
            }
            if (depth > 0)
                return layout;
        } else if (value.getType() == T::tt_integer) { // a number, or "N G R"
            // In "/V 12 0 R" all three tokens are the value. In "/R 3 /M" the token after 3 is a
            // name, so the input goes back to just behind the 3 and /M is read as the next key.
            const qint64 after = input->tell();
            const T::Token g = next();
            const T::Token r = g.getType() == T::tt_integer ? next() : T::Token();
            if (!(r.getType() == T::tt_word && r.getValue() == "R"))
                input->seek(after, SEEK_SET);
        } else if (value.getType() == T::tt_eof || value.getType() == T::tt_bad || value.getType() == T::tt_dict_close ||
                   value.getType() == T::tt_array_close) {
            return layout;
        }
    }
    return layout;
}

QString byteRangeProblem(QIODevice &file, qint64 size, QPDFObjectHandle value, qint64 (&r)[4], QByteArray &gap) {
    QPDFObjectHandle range = value.getKey("/ByteRange");
    std::vector<QPDFObjectHandle> items = range.isArray() ? range.getArrayAsVector() : std::vector<QPDFObjectHandle>{};
    const bool numbers =
        items.size() == 4 && std::all_of(items.begin(), items.end(), [](QPDFObjectHandle n) { return n.isInteger(); });
    for (size_t i = 0; numbers && i < 4; ++i)
        r[i] = items[i].getIntValue();
    // Comparing r[3] with size - r[2] avoids a sum that could overflow. With a size of 1000, [0
    // 400 600 400] passes with a gap of 200 bytes; a last number of 401 is refused.
    if (!value.isIndirect() || !numbers || r[0] != 0 || r[1] <= 0 || r[2] <= r[1] + 1 || r[3] < 0 || r[2] > size ||
        r[3] > size - r[2])
        return QStringLiteral("署名の範囲（/ByteRange）が正しくありません");
    gap = bytesAt(file, r[1], r[2] - r[1]);
    if (gap.size() != r[2] - r[1] || !gap.startsWith('<') || !gap.endsWith('>') || gap.size() % 2 ||
        !isHexDigits(gap.mid(1, gap.size() - 2)))
        return QStringLiteral("署名の範囲の間が署名の値（/Contents）だけではありません");
    const qint64 end = r[2] + r[3];
    // Of these 32 bytes "%%EOF" takes five, so at most 27 line ends and blanks may follow it.
    QByteArray tail = bytesAt(file, std::max<qint64>(0, end - 32), std::min<qint64>(32, end));
    while (tail.endsWith('\n') || tail.endsWith('\r') || tail.endsWith(' '))
        tail.chop(1);
    if (!tail.endsWith("%%EOF"))
        return QStringLiteral("署名の範囲が文書の版の終わり（%%EOF）で終わっていません");
    return {};
}

} // namespace pdfstamp
