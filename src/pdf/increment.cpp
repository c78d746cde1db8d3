#include "increment.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFCryptoProvider.hh>

#include <algorithm>
#include <cstring>
#include <map>

namespace pdfstamp {

namespace {

using Method = QPDF::encryption_method_e;

// The file's encryption, applied object by object as the file's own are.
class Encryption {
public:
    explicit Encryption(QPDF &q) {
        int p = 0;
        Method files = QPDF::e_none;
        // Fills in the revision, version and methods. On a plain file it returns false, and
        // string() and stream() then hand their input back unchanged.
        m_on = q.isEncrypted(m_r, p, m_v, m_streams, m_strings, files);
        if (!m_on)
            return;
        m_key = q.getEncryptionKey();
        // Before crypt filters (V 4) everything is RC4, and qpdf names no method.
        if (m_v < 4)
            m_streams = m_strings = QPDF::e_rc4;
    }

    QByteArray string(QPDFObjGen og, const std::string &plain) const { return apply(og, m_strings, plain); }
    QByteArray stream(QPDFObjGen og, const std::string &plain) const { return apply(og, m_streams, plain); }
    bool on() const { return m_on; }

private:
    // Derives a key from the file key and the object's number and generation, so text encrypted
    // for one object cannot be moved to another. A method of e_none, as a crypt filter may give
    // for strings or streams alone, leaves the bytes as they are.
    QByteArray apply(QPDFObjGen og, Method method, const std::string &plain) const {
        if (!m_on || (method != QPDF::e_rc4 && method != QPDF::e_aes && method != QPDF::e_aesv3))
            return QByteArray::fromStdString(plain);
        const bool aes = method != QPDF::e_rc4;
        const std::string key = QPDF::compute_data_key(m_key, og.getObj(), og.getGen(), aes, m_v, m_r);
        auto crypto = QPDFCryptoProvider::getImpl();
        const auto *k = reinterpret_cast<const unsigned char *>(key.data());
        if (!aes) {
            QByteArray out(qsizetype(plain.size()), '\0');
            crypto->RC4_init(k, int(key.size()));
            crypto->RC4_process(reinterpret_cast<const unsigned char *>(plain.data()), plain.size(),
                                reinterpret_cast<unsigned char *>(out.data()));
            crypto->RC4_finalize();
            return out;
        }
        // AES in CBC mode: a random first block, then the padded text.
        constexpr size_t block = QPDFCryptoImpl::rijndael_buf_size;
        std::string padded = plain;
        // Padding is added even when the text already fills its blocks, because a reader takes the
        // last byte as the number of bytes to drop. With 16-byte blocks, 20 bytes gain 12 of value
        // 12, and 32 bytes gain a whole block of value 16.
        padded.append(block - plain.size() % block, char(block - plain.size() % block));
        unsigned char iv[block];
        crypto->provideRandomData(iv, block);
        // The random block goes out unencrypted in front, since decryption needs it. 20 bytes of
        // text thus become 48: 16 for this block and 32 of padded text.
        QByteArray out(reinterpret_cast<const char *>(iv), block);
        crypto->rijndael_init(true, k, key.size(), true, iv); // the provider chains the blocks
        for (size_t at = 0; at < padded.size(); at += block) {
            unsigned char in[block], encrypted[block];
            std::memcpy(in, padded.data() + at, block);
            crypto->rijndael_process(in, encrypted);
            out.append(reinterpret_cast<const char *>(encrypted), block);
        }
        crypto->rijndael_finalize();
        return out;
    }

    bool m_on = false;
    int m_r = 0, m_v = 0;
    Method m_streams = QPDF::e_none, m_strings = QPDF::e_none;
    std::string m_key;
};

// One object's body in PDF syntax; `owner` is the indirect object it belongs
// to, whose key encrypts its strings (none for the trailer).
void put(QByteArray &out, QPDFObjectHandle h, const Encryption *crypt, QPDFObjGen owner, bool top = false) {
    if (!top && h.isIndirect()) {
        out += QByteArray::fromStdString(h.unparse());
    } else if (h.isArray()) {
        out += '[';
        for (int i = 0, n = h.getArrayNItems(); i < n; ++i) {
            if (i)
                out += ' ';
            put(out, h.getArrayItem(i), crypt, owner);
        }
        out += ']';
    } else if (h.isDictionary()) {
        // A signature's value is never encrypted: it is over the file's bytes as they are.
        const bool signature = h.getKey("/Type").isNameAndEquals("/Sig") && h.hasKey("/ByteRange");
        out += "<<";
        for (const std::string &key : h.getKeys()) {
            out += QByteArray::fromStdString(QPDFObjectHandle::newName(key).unparse()) + ' ';
            QPDFObjectHandle value = h.getKey(key);
            if (signature && key == "/Contents" && value.isString())
                out += '<' + QByteArray::fromStdString(value.getStringValue()).toHex() + '>';
            else
                put(out, value, crypt, owner);
        }
        out += ">>";
    } else if (h.isString() && crypt && crypt->on()) {
        out += '<' + crypt->string(owner, h.getStringValue()).toHex() + '>';
    } else {
        out += QByteArray::fromStdString(h.unparse());
    }
}

// Gives an empty array when the seek fails, and fewer than `length` bytes near the file's end;
// findLastXref rejects the empty one because it matches neither kind of section.
QByteArray keyword(QIODevice &file, qint64 at, int length) {
    if (!file.seek(at))
        return {};
    return file.read(length);
}

} // namespace

namespace {
bool padsEnd(char c) { return c == '\0' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }
} // namespace

qint64 endOfContent(QIODevice &file) {
    qint64 end = file.size();
    while (end > 0) {
        const qint64 from = std::max<qint64>(0, end - 65536);
        if (!file.seek(from))
            return file.size();
        const QByteArray chunk = file.read(end - from);
        if (chunk.size() != end - from)
            return file.size();
        qsizetype i = chunk.size();
        while (i > 0 && padsEnd(chunk[i - 1]))
            --i;
        end = from + i;
        if (i > 0)
            break;
    }
    return end;
}

std::optional<LastXref> findLastXref(QIODevice &file) {
    // qpdf's rules, so that the section found is the one qpdf read without a
    // warning: "startxref" in the last 1,054 bytes (of the content: the file
    // is read without the padding at its end, see endOfContent), no "%%EOF"
    // needed, and whitespace before the number and at the offset it names skipped.
    const qint64 fileSize = file.size();
    const qint64 size = endOfContent(file);
    const qint64 from = std::max<qint64>(0, size - 1054);
    if (!file.seek(from))
        return std::nullopt;
    const QByteArray tail = file.read(size - from);
    const qsizetype at = tail.lastIndexOf("startxref");
    if (at < 0)
        return std::nullopt;
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\0'; };
    qsizetype digits = at + 9;
    while (digits < tail.size() && isSpace(tail[digits]))
        ++digits;
    qsizetype end = digits;
    while (end < tail.size() && std::isdigit(static_cast<unsigned char>(tail[end])))
        ++end;
    bool ok = false;
    LastXref last;
    last.offset = tail.mid(digits, end - digits).toLongLong(&ok);
    if (!ok || last.offset <= 0 || last.offset >= size)
        return std::nullopt;
    // The update goes after the padding: what ends the file is its last byte.
    char lastByte = 0;
    last.endsWithEol = file.seek(fileSize - 1) && file.getChar(&lastByte) && (lastByte == '\n' || lastByte == '\r');
    const QByteArray start = keyword(file, last.offset, 64);
    qsizetype skip = 0;
    while (skip < start.size() && isSpace(start[skip]))
        ++skip;
    // The update points back at the section itself, not at the space before it.
    last.offset += skip;
    if (start.mid(skip, 4) == "xref") {
        last.isStream = false;
    } else if (skip < start.size() && std::isdigit(static_cast<unsigned char>(start[skip]))) {
        last.isStream = true;
    } else {
        return std::nullopt;
    }
    return last;
}

namespace {

using XrefEntries = std::map<int, std::pair<qint64, int>>; // id -> offset, generation

// The objects, each at its offset from `fileSize`; `entries` gets where.
QByteArray writeObjects(QPDF &q, const std::vector<QPDFObjectHandle> &objects, qint64 fileSize, bool newLine,
                        XrefEntries &entries) {
    // Made once for all objects; only the derived key differs from one object to the next.
    const Encryption crypt(q);
    QByteArray out = newLine ? QByteArray("\n") : QByteArray();
    for (QPDFObjectHandle object : objects) {
        const QPDFObjGen og = object.getObjGen();
        // Taken before the object's header is appended, so it is the offset of the object number
        // itself. With `fileSize` 1000 and a leading newline, the first object is at 1001. If an
        // id comes twice, the later body is the one listed.
        entries[og.getObj()] = {fileSize + out.size(), og.getGen()};
        out += QByteArray::number(og.getObj()) + ' ' + QByteArray::number(og.getGen()) + " obj\n";
        if (object.isStream()) {
            // Raw data still has its filters applied, so the dictionary's /Filter stays true for
            // it.
            const auto raw = object.getRawStreamData();
            const QByteArray data =
                crypt.stream(og, std::string(reinterpret_cast<const char *>(raw->getBuffer()), raw->getSize()));
            // The copy keeps the new /Length out of the document held by `q`. The length is that
            // of the encrypted data, which AES makes longer than the original.
            QPDFObjectHandle dict = object.getDict().shallowCopy();
            dict.replaceKey("/Length", QPDFObjectHandle::newInteger(data.size()));
            put(out, dict, &crypt, og, true);
            out += "\nstream\n" + data + "\nendstream";
        } else {
            put(out, object, &crypt, og, true);
        }
        out += "\nendobj\n";
    }
    return out;
}

// Calls `run(first, count, entries)` for each run of consecutive ids.
template <typename Run> void forEachRun(const XrefEntries &entries, Run run) {
    // The map is sorted by id, so neighbours need only be compared: ids 3, 4, 5 and 9 give the
    // runs (3, 3) and (9, 1).
    for (auto begin = entries.begin(); begin != entries.end();) {
        auto end = begin;
        while (std::next(end) != entries.end() && std::next(end)->first == end->first + 1)
            ++end;
        ++end;
        run(begin->first, int(std::distance(begin, end)), begin, end);
        begin = end;
    }
}

// A classic cross-reference table with its trailer.
QByteArray xrefTable(const XrefEntries &entries, QPDFObjectHandle trailer, int size, qint64 xrefAt) {
    trailer.replaceKey("/Size", QPDFObjectHandle::newInteger(size));
    QByteArray out = "xref\n";
    // Each entry must be exactly 20 bytes, as readers find entries by multiplication: 10 digits, a
    // space, 5 digits, a space, "n" and a two-byte line end.
    forEachRun(entries, [&](int first, int count, auto begin, auto end) {
        out += QByteArray::number(first) + ' ' + QByteArray::number(count) + '\n';
        for (auto it = begin; it != end; ++it)
            out += QByteArray::number(it->second.first).rightJustified(10, '0') + ' ' +
                   QByteArray::number(it->second.second).rightJustified(5, '0') + " n\r\n";
    });
    out += "trailer\n";
    // No encryption here: strings in the trailer, such as those of /ID, are stored plain.
    put(out, trailer, nullptr, {}, true);
    out += "\nstartxref\n" + QByteArray::number(xrefAt) + "\n%%EOF\n";
    return out;
}

// A cross-reference stream: an object of its own, the last one.
QByteArray xrefStream(XrefEntries entries, QPDFObjectHandle trailer, int size, qint64 xrefAt) {
    // `size` is the first number not in use, so the stream takes it and lists itself too.
    // `entries` is passed by value, which keeps this extra row from the caller.
    const int self = size;
    entries[self] = {xrefAt, 0};
    // The section comes after the objects, so `xrefAt` is the largest offset to store and sets the
    // width for all rows. 70000 needs 3 bytes; the limit of 8 keeps the shift below 64 bits.
    int width = 1;
    while (width < 8 && (xrefAt >> (8 * width)) != 0)
        ++width;
    QByteArray rows;
    QPDFObjectHandle index = QPDFObjectHandle::newArray();
    forEachRun(entries, [&](int first, int count, auto begin, auto end) {
        index.appendItem(QPDFObjectHandle::newInteger(first));
        index.appendItem(QPDFObjectHandle::newInteger(count));
        for (auto it = begin; it != end; ++it) {
            // Type 1 marks an object stored directly in the file. Numbers go high byte first:
            // offset 70000 at generation 0 and width 3 gives 01 01 11 70 00 00.
            rows += char(1);
            for (int b = width - 1; b >= 0; --b)
                rows += char((it->second.first >> (8 * b)) & 0xff);
            rows += char((it->second.second >> 8) & 0xff);
            rows += char(it->second.second & 0xff);
        }
    });
    trailer.replaceKey("/Type", QPDFObjectHandle::newName("/XRef"));
    trailer.replaceKey("/Size", QPDFObjectHandle::newInteger(self + 1));
    trailer.replaceKey("/Index", index);
    QPDFObjectHandle w = QPDFObjectHandle::newArray();
    for (int field : {1, width, 2})
        w.appendItem(QPDFObjectHandle::newInteger(field));
    trailer.replaceKey("/W", w);
    trailer.replaceKey("/Length", QPDFObjectHandle::newInteger(rows.size()));
    QByteArray out = QByteArray::number(self) + " 0 obj\n";
    // The rows and this dictionary stay unencrypted, because a reader needs them before it can
    // find the encryption settings.
    put(out, trailer, nullptr, {}, true);
    out += "\nstream\n" + rows + "\nendstream\nendobj\nstartxref\n" + QByteArray::number(xrefAt) + "\n%%EOF\n";
    return out;
}

} // namespace

QByteArray buildIncrement(QPDF &q, const std::vector<QPDFObjectHandle> &objects, qint64 fileSize, const LastXref &last) {
    XrefEntries entries;
    QByteArray out = writeObjects(q, objects, fileSize, !last.endsWithEol, entries);
    const int highest = entries.empty() ? 0 : entries.rbegin()->first;

    QPDFObjectHandle old = q.getTrailer();
    // A new dictionary, so that keys describing the old section, such as /W, /Index or /Length,
    // are not carried over and `q` keeps its own trailer.
    QPDFObjectHandle trailer = QPDFObjectHandle::newDictionary();
    for (const char *key : {"/Root", "/Info", "/ID", "/Encrypt"})
        if (old.hasKey(key))
            trailer.replaceKey(key, old.getKey(key));
    // A hybrid file's table leaves the objects in object streams to the
    // stream its /XRefStm names; an update repeats it, as Acrobat's do, or
    // readers that look for it only in the last trailer (Ghostscript) lose them.
    if (!last.isStream && old.getKey("/XRefStm").isInteger())
        trailer.replaceKey("/XRefStm", old.getKey("/XRefStm"));
    // /Size must exceed every number in use, old or new. An old size of 120 with new objects 7 and
    // 121 gives 122; a cross-reference stream then becomes object 122 and writes 123.
    int size = highest + 1;
    if (old.getKey("/Size").isInteger())
        size = std::max<int>(size, old.getKey("/Size").getIntValueAsInt());
    trailer.replaceKey("/Prev", QPDFObjectHandle::newInteger(last.offset));
    // The objects are complete at this point, so the section begins right after them; appending to
    // `out` later would make this offset wrong.
    const qint64 xrefAt = fileSize + out.size();
    return out + (last.isStream ? xrefStream(entries, trailer, size, xrefAt) : xrefTable(entries, trailer, size, xrefAt));
}

} // namespace pdfstamp
