/*
 * Appends incremental updates to a PDF held in memory and signs documents by means of such an
 * update. PdfUpdate opens the bytes with qpdf; callers alter objects through qpdf's handles and
 * register them, and written() puts the registered ones with a new cross-reference section behind
 * the untouched original. withOwnSignature builds on that in a fixed order: it writes the update
 * with a hole and a placeholder of known length, fills in the byte range, signs everything outside
 * the hole and puts the CMS into it, so that no offset moves after it was recorded. The functions
 * at the end read signatures and page content back.
 */
#include "pdfupdate.h"

#include "signing/openssldata.h"

#include <qpdf/Buffer.hh>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFXRefEntry.hh>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <algorithm>
#include <stdexcept>

namespace pdftesting {

namespace {

// Copies, so the result outlives the qpdf buffer; a null buffer gives an empty array.
QByteArray bytesOf(const std::shared_ptr<Buffer> &buffer) {
    return buffer ? QByteArray(reinterpret_cast<const char *>(buffer->getBuffer()), qsizetype(buffer->getSize())) : QByteArray();
}

QByteArray number(qint64 n) { return QByteArray::number(n); }

// One line of a classic cross-reference table: 20 bytes.
QByteArray tableLine(qint64 first, int second, char kind) {
    // Offset 1234 with generation 0 becomes "0000001234 00000 n \n". The space before the line
    // feed makes up the two-byte line end, and the fixed width lets a reader jump straight to an
    // entry.
    return number(first).rightJustified(10, '0') + ' ' + number(second).rightJustified(5, '0') + ' ' + kind + " \n";
}

// What both kinds of cross-reference say about one object; written() collects these first and
// chooses the notation at the end.
struct Entry {
    int type = 0;      // 0 free, 1 in the file, 2 in an object stream
    qint64 field2 = 0; // offset, or the object stream's number
    int field3 = 0;    // generation, or the index in the object stream
};

// Runs of consecutive object numbers, as sections and /Index list them.
std::vector<std::pair<int, int>> runsOf(const std::map<int, Entry> &entries) {
    // Relies on the map being sorted: a number extends the last run when it equals that run's
    // first plus its count. Objects 0, 3, 4, 5 and 9 give (0, 1), (3, 3) and (9, 1).
    std::vector<std::pair<int, int>> runs;
    for (const auto &[n, entry] : entries) {
        if (!runs.empty() && runs.back().first + runs.back().second == n)
            ++runs.back().second;
        else
            runs.emplace_back(n, 1);
    }
    return runs;
}

} // namespace

PdfUpdate::PdfUpdate(const QByteArray &bytes, const char *password) : m_bytes(bytes), m_q(std::make_unique<QPDF>()) {
    m_q->setSuppressWarnings(true);
    // qpdf reads from this memory when it needs an object and does not copy it, so m_bytes has to
    // stay unchanged as long as m_q lives. A document that can't be opened throws here.
    m_q->processMemoryFile("update", m_bytes.constData(), size_t(m_bytes.size()), password);
}

QPDFObjectHandle PdfUpdate::page(int index) {
    // `index` counts from 0, and at() throws for a page that does not exist.
    return QPDFPageDocumentHelper(*m_q).getAllPages().at(size_t(index)).getObjectHandle();
}

QPDFObjectHandle PdfUpdate::content(int pageIndex) {
    QPDFObjectHandle contents = page(pageIndex).getKey("/Contents");
    // With several content streams this is the first one, and changing it leaves the others as
    // they are.
    return contents.isArray() ? contents.getArrayItem(0) : contents;
}

// Registers an object by number; its content is read in written(), so it may still be altered
// after this call. The first registration decides the place in the file, and further ones add
// nothing.
void PdfUpdate::change(QPDFObjectHandle object) {
    if (!object.isIndirect())
        throw std::logic_error("only indirect objects are written in an update");
    const QPDFObjGen og = object.getObjGen();
    if (std::find(m_written.begin(), m_written.end(), og) == m_written.end())
        m_written.push_back(og);
}

// A direct object gets a new number first. Callers have to refer to the returned handle: the one
// passed in may be direct, and putting it somewhere would embed the content instead of a
// reference.
QPDFObjectHandle PdfUpdate::add(QPDFObjectHandle object) {
    QPDFObjectHandle indirect = object.isIndirect() ? object : m_q->makeIndirectObject(object);
    change(indirect);
    return indirect;
}

QPDFObjectHandle PdfUpdate::addStream(const QByteArray &data, QPDFObjectHandle dictionary) {
    QPDFObjectHandle stream = QPDFObjectHandle::newStream(m_q.get(), data.toStdString());
    // Copies the entries into the stream's own dictionary, so `dictionary` serves as a template
    // and is not written as an object. A /Length in it does not matter, as bodyOf sets that anew.
    for (const std::string &key : dictionary.getKeys())
        stream.getDict().replaceKey(key, dictionary.getKey(key));
    return add(stream);
}

void PdfUpdate::replaceData(QPDFObjectHandle stream, const QByteArray &data) {
    // The two nulls stand for no filter and no parameters: the new data is plain, and a /Filter
    // left from the old data would make readers decode it wrongly.
    stream.replaceStreamData(data.toStdString(), QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
    change(stream);
}

// Takes the object off the list of those to write, so that its old content is not written again.
// Free entries are set last in written(), so a later change() would not bring it back into use.
void PdfUpdate::markFree(QPDFObjectHandle object) {
    const QPDFObjGen og = object.getObjGen();
    m_written.erase(std::remove(m_written.begin(), m_written.end(), og), m_written.end());
    m_freed.push_back(og);
}

// `body` replaces what qpdf would write between "obj" and "endobj", byte for byte. It also keeps
// the object out of an object stream, where its text could not be found at a fixed place.
void PdfUpdate::writeAs(QPDFObjectHandle object, const QByteArray &body) {
    change(object);
    m_bodies[object.getObjGen()] = body;
}

// Affects the trailer's /Root and nothing else; a new catalog still has to be registered through
// add() or change() to be written.
void PdfUpdate::setRoot(QPDFObjectHandle catalog) { m_root = catalog; }

qint64 PdfUpdate::lastCrossReference() const {
    const qsizetype at = m_bytes.lastIndexOf("startxref");
    // Skips the nine letters of the keyword and reads the first line after it:
    // "startxref\n1234\n%%EOF" gives 1234. The last keyword in the file is the one in force.
    return at < 0 ? -1 : m_bytes.mid(at + 9, 32).trimmed().split('\n').first().trimmed().toLongLong();
}

QByteArray PdfUpdate::bodyOf(QPDFObjGen og) const {
    // An exact body wins over whatever qpdf holds for the object.
    if (const auto it = m_bodies.find(og); it != m_bodies.end())
        return it->second;
    QPDFObjectHandle object = m_q->getObjectByObjGen(og);
    // unparseResolved writes the object's content; plain unparse would give a mere reference such
    // as "5 0 R" for an indirect object.
    if (!object.isStream())
        return QByteArray::fromStdString(object.unparseResolved());
    // The raw data is still compressed as its /Filter says, so both can be written unchanged. The
    // length is set on a copy of the dictionary, which leaves the open document alone and replaces
    // a /Length that was a reference.
    const QByteArray data = bytesOf(object.getRawStreamData());
    QPDFObjectHandle dictionary = object.getDict().shallowCopy();
    dictionary.replaceKey("/Length", QPDFObjectHandle::newInteger(data.size()));
    return QByteArray::fromStdString(dictionary.unparse()) + "\nstream\n" + data + "\nendstream";
}

// Builds the updated file without altering this object's lists, so one update can be written in
// several ways. Offsets are taken from out.size() just before something is appended, which makes
// the order of statements part of the result.
QByteArray PdfUpdate::written(const Writing &how) const {
    QByteArray out = m_bytes;
    // The original may end without a line feed; "obj" lines have to start on a line of their own.
    if (!out.endsWith('\n'))
        out += '\n';
    std::map<int, Entry> entries;
    QPDFObjectHandle trailer = m_q->getTrailer().shallowCopy();
    // These keys describe the old cross-reference section, or are set again below. What remains,
    // such as /Root, /Info and /ID, belongs to the document and is carried over.
    for (const char *key : {"/Prev", "/XRefStm", "/Type", "/W", "/Index", "/Length", "/Filter", "/DecodeParms", "/Size"})
        trailer.removeKey(key);
    if (m_root.isInitialized())
        trailer.replaceKey("/Root", m_root);
    // Finds the first free object number as the largest of three candidates, since an old /Size
    // may be too small. With /Size 10 and a new object 10, the written list raises it to 11.
    int next = int(m_q->getObjectCount()) + 1;
    if (QPDFObjectHandle size = m_q->getTrailer().getKey("/Size"); size.isInteger())
        next = std::max(next, int(size.getIntValue()));
    for (const QPDFObjGen &og : m_written)
        next = std::max(next, og.getObj() + 1);

    // Lists the original's objects at their old offsets too, so that the new section is complete
    // without an earlier one. Entries for objects written below replace these.
    if (how.everyObject) {
        for (const auto &[og, entry] : m_q->getXRefTable()) {
            if (entry.getType() == 1)
                entries[og.getObj()] = {1, entry.getOffset(), og.getGen()};
            else if (entry.getType() == 2 && how.crossReferenceStream)
                entries[og.getObj()] = {2, entry.getObjStreamNumber(), entry.getObjStreamIndex()};
            else if (entry.getType() == 2)
                throw std::logic_error("a classic table cannot list objects of object streams");
        }
        // Object 0 heads the list of free objects and has generation 65535 by the format's rule.
        entries[0] = {0, 0, 65535};
    }
    // Dictionaries go into the object stream, streams and exact bodies stay plain.
    std::vector<QPDFObjGen> compressed;
    for (const QPDFObjGen &og : m_written) {
        // An object stream can hold neither streams nor objects with a generation other than 0,
        // and exact bodies have to stay readable in the file.
        const bool plain = m_bodies.count(og) || og.getGen() != 0 || m_q->getObjectByObjGen(og).isStream();
        if (how.crossReferenceStream && !plain) {
            compressed.push_back(og);
            continue;
        }
        // The offset has to be recorded before the next line makes `out` longer.
        entries[og.getObj()] = {1, out.size(), og.getGen()};
        out += number(og.getObj()) + ' ' + number(og.getGen()) + " obj\n" + bodyOf(og) + "\nendobj\n";
    }
    if (!compressed.empty()) {
        const int stream = next++;
        QByteArray offsets, bodies;
        for (size_t i = 0; i < compressed.size(); ++i) {
            // The stream's data starts with pairs of object number and offset, counted from
            // /First. Objects 7 and 9 with bodies of 20 and 30 bytes give "7 0 9 21 \n": the
            // second starts at 21 because of the line feed after the first, and /First is 10.
            offsets += number(compressed[i].getObj()) + ' ' + number(bodies.size()) + ' ';
            bodies += bodyOf(compressed[i]) + '\n';
            // Such an object has no offset of its own; its entry names the stream and its index in
            // it.
            entries[compressed[i].getObj()] = {2, stream, int(i)};
        }
        offsets += '\n';
        entries[stream] = {1, out.size(), 0};
        out += number(stream) + " 0 obj\n<< /Type /ObjStm /N " + number(qint64(compressed.size())) + " /First " +
               number(offsets.size()) + " /Length " + number(offsets.size() + bodies.size()) + " >>\nstream\n" + offsets +
               bodies + "\nendstream\nendobj\n";
    }
    // Comes after the written objects so that a free entry wins. The generation goes up by one,
    // the number that a new use of the object would have.
    for (const QPDFObjGen &og : m_freed)
        entries[og.getObj()] = {0, 0, og.getGen() + 1};

    // The cross-reference section begins here. Nothing may be appended between this line and the
    // section, because startxref, and with Prev::Itself also /Prev, point to this offset.
    const qint64 at = out.size();
    QPDFObjectHandle prev = [&]() -> QPDFObjectHandle {
        // Last links to the previous section as usual. Itself gives the section's own offset, so a
        // reader that follows /Prev comes back to where it was, and None leaves the link out.
        switch (how.prev) {
        case Writing::Prev::Last: return QPDFObjectHandle::newInteger(lastCrossReference());
        case Writing::Prev::Itself: return QPDFObjectHandle::newInteger(at);
        case Writing::Prev::None: break;
        }
        return QPDFObjectHandle::newNull();
    }();
    if (!prev.isNull())
        trailer.replaceKey("/Prev", prev);

    if (how.crossReferenceStream) {
        // The cross-reference stream is an object too, so it takes a number and lists itself
        // before the runs are formed.
        const int self = next++;
        entries[self] = {1, at, 0};
        QByteArray data;
        QPDFObjectHandle index = QPDFObjectHandle::newArray();
        for (const auto &[first, count] : runsOf(entries)) {
            index.appendItem(QPDFObjectHandle::newInteger(first));
            index.appendItem(QPDFObjectHandle::newInteger(count));
            for (int n = first; n < first + count; ++n) {
                const Entry &e = entries[n];
                // Seven bytes a row, high byte first, as /W [1 4 2] announces: type 1 at offset
                // 66051 with generation 0 is 01 00 01 02 03 00 00. Four bytes limit offsets to
                // below 4 GiB.
                data += char(e.type);
                for (int shift = 24; shift >= 0; shift -= 8)
                    data += char((e.field2 >> shift) & 0xff);
                data += char((e.field3 >> 8) & 0xff);
                data += char(e.field3 & 0xff);
            }
        }
        trailer.replaceKey("/Type", QPDFObjectHandle::newName("/XRef"));
        // /Size is one more than the highest object number. Both values are needed, since numbers
        // that this update does not list still count.
        trailer.replaceKey("/Size", QPDFObjectHandle::newInteger(std::max(next, entries.rbegin()->first + 1)));
        trailer.replaceKey("/W", QPDFObjectHandle::parse("[1 4 2]"));
        trailer.replaceKey("/Index", index);
        trailer.replaceKey("/Length", QPDFObjectHandle::newInteger(data.size()));
        // In this form there is no separate trailer: its entries stand in the stream's dictionary.
        out += number(self) + " 0 obj\n" + QByteArray::fromStdString(trailer.unparse()) + "\nstream\n" + data +
               "\nendstream\nendobj\n";
    } else {
        // Puts the head of the free list into the table even when no object was freed; with
        // everyObject it is there already.
        if (!entries.count(0))
            entries[0] = {0, 0, 65535};
        out += "xref\n";
        for (const auto &[first, count] : runsOf(entries)) {
            out += number(first) + ' ' + number(count) + '\n';
            for (int n = first; n < first + count; ++n) {
                const Entry &e = entries[n];
                out += tableLine(e.field2, e.field3, e.type == 0 ? 'f' : 'n');
            }
        }
        trailer.replaceKey("/Size", QPDFObjectHandle::newInteger(std::max(next, entries.rbegin()->first + 1)));
        out += "trailer\n" + QByteArray::fromStdString(trailer.unparse()) + '\n';
    }
    // Readers start from the end of the file, so this last startxref makes the new section the
    // current one.
    out += "startxref\n" + number(at) + "\n%%EOF\n";
    return out;
}

namespace {

using signing::Bio;
using signing::Cms;
using signing::Key;
using Pkcs12 = signing::P12;
using Certificate = signing::Cert;
using Chain = signing::Certs;

QString opensslSays() {
    // Takes the oldest error from OpenSSL's queue, usually the closest to the cause, and removes
    // it there.
    char text[256] = {};
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    return QString::fromLatin1(text);
}

constexpr int kHoleBytes = 12000; // room for the CMS, its chain and a time-stamp token
// Three numbers of ten digits fit in its 36 characters. The real range is padded to this length,
// so filling it in moves nothing.
const char kRangePlaceholder[] = "[0 0000000000 0000000000 0000000000]";

// A detached CMS (SHA-256) of `data` by the PKCS#12 file's key, with a
// time-stamp token of its signature's value when `timeStamp` gives one.
QByteArray cmsOf(const QByteArray &data, const OwnSignature &how, QString *error) {
    Bio p12bio(BIO_new_mem_buf(how.pkcs12.constData(), int(how.pkcs12.size())));
    Pkcs12 p12(d2i_PKCS12_bio(p12bio.get(), nullptr));
    EVP_PKEY *key = nullptr;
    X509 *cert = nullptr;
    STACK_OF(X509) *chain = nullptr;
    if (!p12 || !PKCS12_parse(p12.get(), how.password.constData(), &key, &cert, &chain)) {
        *error = QStringLiteral("PKCS#12: %1").arg(opensslSays());
        return {};
    }
    // PKCS12_parse hands over ownership of all three, so the holders are made before any later
    // return could leak them.
    const Key keyHeld(key);
    const Certificate certHeld(cert);
    const Chain chainHeld(chain);
    Bio in(BIO_new_mem_buf(data.constData(), int(data.size())));
    // CMS_DETACHED leaves the data out of the result, and CMS_BINARY keeps OpenSSL from converting
    // line endings, which would change the digest of a PDF's bytes.
    Cms cms(CMS_sign(cert, key, chain, in.get(), CMS_DETACHED | CMS_BINARY));
    if (!cms) {
        *error = QStringLiteral("CMS_sign: %1").arg(opensslSays());
        return {};
    }
    // The token covers the signature's value, so it can't be fetched before signing. It goes in as
    // an unsigned attribute, which the signature does not cover and which therefore does not break
    // it.
    if (how.timeStamp) {
        CMS_SignerInfo *signer = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms.get()), 0);
        const ASN1_OCTET_STRING *value = CMS_SignerInfo_get0_signature(signer);
        const QByteArray token = how.timeStamp(QByteArray(reinterpret_cast<const char *>(ASN1_STRING_get0_data(value)),
                                                          ASN1_STRING_length(value)));
        if (token.isEmpty()) {
            *error = QStringLiteral("no time-stamp token");
            return {};
        }
        if (!CMS_unsigned_add1_attr_by_NID(signer, NID_id_smime_aa_timeStampToken, V_ASN1_SEQUENCE, token.constData(),
                                           int(token.size()))) {
            *error = QStringLiteral("the token: %1").arg(opensslSays());
            return {};
        }
    }
    // With a null pointer i2d allocates the buffer itself; it is copied and has to be freed
    // through OpenSSL.
    unsigned char *der = nullptr;
    const int length = i2d_CMS_ContentInfo(cms.get(), &der);
    if (length <= 0) {
        *error = QStringLiteral("i2d_CMS_ContentInfo: %1").arg(opensslSays());
        return {};
    }
    const QByteArray bytes(reinterpret_cast<const char *>(der), length);
    OPENSSL_free(der);
    return bytes;
}

// An array or dictionary that `holder[key]` names (made when missing), to
// be changed in the update: the indirect one itself, or else `owner`, the
// indirect object that holds it.
QPDFObjectHandle changeable(PdfUpdate &update, QPDFObjectHandle holder, QPDFObjectHandle owner, const char *key,
                            QPDFObjectHandle made) {
    QPDFObjectHandle item = holder.getKey(key);
    if (item.isNull()) {
        holder.replaceKey(key, made);
        item = holder.getKey(key);
    }
    // An /Annots array stored in the page means that the page is written again; one stored as 12 0
    // R means that just object 12 is. A newly made item is direct, so its owner is registered.
    // `owner` has to be indirect, or change() throws.
    update.change(item.isIndirect() ? item : owner);
    return item;
}

} // namespace

QByteArray withOwnSignature(const QByteArray &document, const OwnSignature &how, QString *error) {
    try {
        PdfUpdate update(document);
        QPDFObjectHandle root = update.root();
        QPDFObjectHandle page = update.page(0);
        // Empty for now: it reserves the object number that the widget and /Perms refer to, and
        // writeAs gives it its text further down.
        QPDFObjectHandle value = update.add(QPDFObjectHandle::newDictionary());
        // Field and annotation in one dictionary, which is why the same object goes into both the
        // page's /Annots and the form's /Fields.
        QPDFObjectHandle widget = QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Widget /FT /Sig /F 132 >>");
        widget.replaceKey("/T", QPDFObjectHandle::newUnicodeString(how.field.toStdString()));
        widget.replaceKey("/P", page);
        widget.replaceKey("/V", value);
        // The rectangle is in PDF coordinates, where y grows upwards, so QRectF's top() is written
        // as the lower edge and bottom() as the upper one.
        const QRectF r = how.rect;
        widget.replaceKey("/Rect", QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(r.left(), r.top(), r.right(), r.bottom())));
        // Every widget has an appearance; an invisible one draws nothing.
        QPDFObjectHandle form = QPDFObjectHandle::parse("<< /Type /XObject /Subtype /Form /Resources << /Font << "
                                                        "/Helv << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> >>");
        form.replaceKey("/BBox", QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(0, 0, r.width(), r.height())));
        QPDFObjectHandle appearance = QPDFObjectHandle::newDictionary();
        appearance.replaceKey("/N", update.addStream(how.appearance, form));
        widget.replaceKey("/AP", appearance);
        // From here on `widget` is the numbered object, so the two arrays get references to it and
        // not copies.
        widget = update.add(widget);
        changeable(update, page, page, "/Annots", QPDFObjectHandle::newArray()).appendItem(widget);
        QPDFObjectHandle acroForm = changeable(update, root, root, "/AcroForm", QPDFObjectHandle::newDictionary());
        acroForm.replaceKey("/SigFlags", QPDFObjectHandle::newInteger(3));
        // When the form dictionary is direct, the catalog is the indirect object that holds a
        // direct /Fields array.
        changeable(update, acroForm, acroForm.isIndirect() ? acroForm : root, "/Fields", QPDFObjectHandle::newArray())
            .appendItem(widget);
        QByteArray reference;
        // A value other than 0 makes this a certification signature: the catalog's /Perms points
        // to it, and the number goes into the transform's /P.
        if (how.certification) {
            QPDFObjectHandle perms = QPDFObjectHandle::newDictionary();
            perms.replaceKey("/DocMDP", value);
            root.replaceKey("/Perms", perms);
            update.change(root);
            reference = "/Reference [<< /Type /SigRef /TransformMethod /DocMDP /TransformParams << /Type /TransformParams /P " +
                        number(how.certification) + " /V /1.2 >> >>] ";
        }
        // Two hex digits a byte make 24000 zeros, 24002 characters with the brackets.
        const QByteArray hole = '<' + QByteArray(2 * kHoleBytes, '0') + '>';
        // Exact text, because both placeholders are searched for in the finished file. /Contents
        // has to come before /ByteRange, as the second search starts behind the hole.
        update.writeAs(value, "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /M (D:" +
                                  how.signingTime.toUTC().toString(QStringLiteral("yyyyMMddHHmmss")).toLatin1() + "Z) " +
                                  reference + "/Contents " + hole + " /ByteRange " + kRangePlaceholder + " >>");
        QByteArray bytes = update.written();
        // Starts behind the original document, so the hole of an earlier signature made the same
        // way is not taken for this one.
        const qsizetype a = bytes.indexOf(hole, document.size()), b = a + hole.size();
        const qsizetype range = bytes.indexOf(kRangePlaceholder, b);
        if (a < 0 || range < 0) {
            *error = QStringLiteral("the signature's place is not in the update");
            return {};
        }
        // With a = 1000, b = 25002 and 25502 bytes in all this is "[0 1000 25002 500]", 18
        // characters, followed by 18 spaces.
        QByteArray numbers = "[0 " + number(a) + ' ' + number(b) + ' ' + number(bytes.size() - b) + ']';
        numbers += QByteArray(qsizetype(sizeof kRangePlaceholder - 1) - numbers.size(), ' ');
        // Has to happen before signing, since the range itself lies within the signed bytes.
        bytes.replace(range, numbers.size(), numbers);
        const QByteArray cms = cmsOf(bytes.left(a) + bytes.mid(b), how, error);
        if (cms.isEmpty())
            return {};
        // A longer CMS would overwrite the closing bracket and the signed bytes behind it.
        if (cms.size() > kHoleBytes) {
            *error = QStringLiteral("the CMS is %1 bytes").arg(cms.size());
            return {};
        }
        // Overwrites the first digits after the bracket; the zeros that remain pad the string, and
        // the file keeps its length.
        bytes.replace(a + 1, 2 * cms.size(), cms.toHex());
        return bytes;
    } catch (const std::exception &e) {
        *error = QString::fromUtf8(e.what());
        return {};
    }
}

// Tells a CMS from the zero padding behind it: d2i moves `at` to the end of the structure it has
// read, so 12000 bytes that hold a CMS of 3000 give 3000. Data that does not parse gives 0.
qsizetype cmsLength(const QByteArray &bytes) {
    const unsigned char *at = reinterpret_cast<const unsigned char *>(bytes.constData());
    const unsigned char *start = at;
    const Cms cms(d2i_CMS_ContentInfo(nullptr, &at, long(bytes.size())));
    return cms ? qsizetype(at - start) : 0;
}

std::vector<SignatureSpan> signatureSpans(QPDF &q) {
    std::vector<SignatureSpan> spans;
    for (QPDFFormFieldObjectHelper field : QPDFAcroFormDocumentHelper(q).getFormFields()) {
        QPDFObjectHandle value = field.getValue();
        // Skips fields of other kinds and signature fields that nobody has signed yet, whose value
        // is no dictionary.
        if (field.getFieldType() != "/Sig" || !value.isDictionary())
            continue;
        SignatureSpan span;
        span.dictionary = value.getObjGen();
        QPDFObjectHandle range = value.getKey("/ByteRange");
        // Takes at most four numbers, and an entry that is missing or no integer leaves its place
        // at the initial value, so a damaged range still yields a span.
        for (int i = 0; i < 4 && range.isArray() && i < range.getArrayNItems(); ++i)
            if (range.getArrayItem(i).isInteger())
                span.range[i] = range.getArrayItem(i).getIntValue();
        spans.push_back(span);
    }
    return spans;
}

// Gives the page's content streams decoded and joined, as a reader would interpret them.
QByteArray pageContent(QPDF &q, int page) {
    Pl_Buffer buffer("page content");
    QPDFPageDocumentHelper(q).getAllPages().at(size_t(page)).pipeContents(&buffer);
    // getBuffer passes ownership to the caller, so the buffer is held here until its bytes have
    // been copied.
    std::unique_ptr<Buffer> held(buffer.getBuffer());
    return QByteArray(reinterpret_cast<const char *>(held->getBuffer()), qsizetype(held->getSize()));
}

} // namespace pdftesting
