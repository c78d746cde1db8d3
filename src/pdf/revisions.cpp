/*
 * Finds what differs between a signed revision and the document as it is now. changesSince() runs
 * one Comparison, which marks what has rules of its own, compares catalogue, pages and fields,
 * then drains the queue and judges the result. same(), sameContent() and sameKeys() call one
 * another through nested values; pairs of references wait in m_queue, and m_seen lets a pair in
 * once, which ends circles. Streams are compared by digest, and StreamDigests keeps the digests by
 * place in the file.
 */
#include "revisioncomparison.h"
#include "qpdfdocument.h"
#include "signing/signing.h"

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <deque>
#include <set>

namespace pdfstamp {

bool ChangeRules::locks(const QString &field) const {
    switch (lock) {
    case Lock::None: return false;
    case Lock::All: return true;
    // With A in lockedFields, Include locks A alone and Exclude all but A. An empty list thus
    // locks nothing under Include and everything under Exclude.
    case Lock::Include: return lockedFields.contains(field);
    case Lock::Exclude: return !lockedFields.contains(field);
    }
    return false;
}

namespace {

// Ends a qpdf pipeline in a hash, so a stream's bytes pass through without being gathered.
// finish() does nothing because the caller takes the result from the hash, which must outlive this
// object.
class HashingPipeline : public Pipeline {
public:
    explicit HashingPipeline(signing::Sha256 &hash) : Pipeline("stream digest", nullptr), m_hash(hash) {}
    void write(unsigned char const *data, size_t length) override { m_hash.add(data, length); }
    void finish() override {}

private:
    signing::Sha256 &m_hash;
};

} // namespace

namespace revision {

QString textOf(QPDFObjectHandle h) {
    if (h.isString())
        return QString::fromStdString(h.getUTF8Value());
    if (h.isName())
        return QString::fromStdString(h.getName()).mid(1);
    return {};
}

// A widget and its field may share one dictionary; these keys belong to the field.
// compareAnnotation() passes over them for widgets, so a key added here is no longer reported
// there.
const std::set<std::string> kFieldKeys = {"/FT", "/Parent", "/Kids", "/T", "/TU", "/TM", "/Ff", "/V", "/DV", "/AA", "/DA",
                                          "/Q", "/DS", "/RV", "/Opt", "/TI", "/I", "/MaxLen", "/Lock", "/SV"};

QString fieldName(QPDFFormFieldObjectHelper field) {
    return decodedFieldName(QString::fromStdString(field.getFullyQualifiedName()));
}

bool isSignatureDictionary(QPDFObjectHandle value) {
    return value.isDictionary() && value.hasKey("/ByteRange");
}

bool isTimeStampOrValidation(QPDFObjectHandle value) {
    return value.isDictionary() && (value.getKey("/Type").isNameAndEquals("/DocTimeStamp") ||
                                    value.getKey("/SubFilter").isNameAndEquals("/ETSI.RFC3161"));
}

std::vector<SignatureChange> Comparison::run() {
    QPDFObjectHandle oldRoot = m_before.getRoot(), newRoot = m_now.getRoot();
    handled(oldRoot, newRoot);
    collectFields();
    const std::vector<QPDFPageObjectHelper> oldPages = QPDFPageDocumentHelper(m_before).getAllPages();
    const std::vector<QPDFPageObjectHelper> newPages = QPDFPageDocumentHelper(m_now).getAllPages();
    // Pages are paired by place, not by object number. Pages and kept annotations must be marked
    // before compareCatalog(), or references from the catalogue would queue them and report them
    // in its words.
    for (size_t i = 0; i < oldPages.size() && i < newPages.size(); ++i)
        handled(oldPages[i].getObjectHandle(), newPages[i].getObjectHandle());
    for (const QPDFPageObjectHelper &page : oldPages)
        for (QPDFObjectHandle annot : annotsOf(page.getObjectHandle()))
            if (annot.isIndirect())
                m_oldAnnots.insert(annot.getObjGen());
    // Annotations kept are compared by their own rules, wherever else
    // they are referred to from.
    for (const QPDFPageObjectHelper &page : newPages)
        for (QPDFObjectHandle annot : annotsOf(page.getObjectHandle()))
            if (annot.isIndirect() && m_oldAnnots.count(annot.getObjGen()))
                handled(annot, annot);
    compareCatalog(oldRoot, newRoot);
    if (oldPages.size() != newPages.size())
        other(QStringLiteral("ページの数が変わっています（%1 → %2）").arg(oldPages.size()).arg(newPages.size()));
    for (size_t i = 0; i < oldPages.size() && i < newPages.size(); ++i)
        comparePage(int(i), oldPages[i], newPages[i]);
    compareFields();
    // The comparisons above fill the queue, and draining it can still add changes, so judging
    // comes last.
    drain();
    judge();
    return std::move(m_changes);
}

// Entries alike in kind, text and page count as one; the first stays, whatever box or flags the
// later one has.
void Comparison::add(SignatureChange change) {
    for (const SignatureChange &known : m_changes)
        if (known.kind == change.kind && known.text == change.text && known.page == change.page)
            return;
    m_changes.push_back(std::move(change));
}

// same() does not queue a pair once it is marked, so whoever marks it must see to its comparison.
void Comparison::handled(QPDFObjectHandle a, QPDFObjectHandle b) {
    if (a.isIndirect() && b.isIndirect())
        m_seen.insert({a.getObjGen(), b.getObjGen()});
}

// True when the object is stored at the same place in both: the bytes
// there are the same, the signed revision being the file's beginning.
bool Comparison::storedAlike(QPDFObjGen og, int depth) const {
    const auto a = m_beforeXref.find(og), b = m_nowXref.find(og);
    if (a == m_beforeXref.end() || b == m_nowXref.end() || a->second.getType() != b->second.getType())
        return false;
    if (a->second.getType() == 1)
        return a->second.getOffset() == b->second.getOffset();
    // An object in an object stream has no offset of its own. Index 3 of stream 40 is alike when
    // both tables say so and stream 40 itself starts at the same offset; depth 1 keeps that second
    // look to plain offsets.
    if (a->second.getType() == 2)
        return depth == 0 && a->second.getObjStreamNumber() == b->second.getObjStreamNumber() &&
               a->second.getObjStreamIndex() == b->second.getObjStreamIndex() &&
               storedAlike(QPDFObjGen(a->second.getObjStreamNumber(), 0), 1);
    return false;
}

qint64 Comparison::storedAt(const XRef &xref, QPDFObjGen og) const {
    const auto at = xref.find(og);
    return at != xref.end() && at->second.getType() == 1 ? qint64(at->second.getOffset()) : -1;
}

// A value inside a container: references to objects are compared later,
// once a pair, and reported as `where`.
bool Comparison::same(QPDFObjectHandle a, QPDFObjectHandle b, const QString &where) {
    // A pair seen before is not queued again. True means no more than that any difference is left
    // for drain() or for whoever marked the pair.
    if (a.isIndirect() && b.isIndirect()) {
        if (m_seen.insert({a.getObjGen(), b.getObjGen()}).second)
            m_queue.push_back({a, b, where, m_page});
        return true;
    }
    return sameContent(a, b, where, {}, 0);
}

bool Comparison::sameContent(QPDFObjectHandle a, QPDFObjectHandle b, const QString &where, const std::set<std::string> &skip, int depth) {
    if (depth > 100)
        return false; // deeper than any document writes
    // Comes before the type test, since 1 and 1.0 have different type codes but are the same
    // number.
    if (a.isNumber() && b.isNumber())
        return a.getNumericValue() == b.getNumericValue();
    if (a.getTypeCode() != b.getTypeCode())
        return false;
    if (a.isStream()) {
        std::set<std::string> dictSkip = skip;
        dictSkip.insert("/Length");
        // The dictionary is compared even when the stream is stored at the same place, because its
        // references may lead to objects replaced since.
        if (!sameKeys(a.getDict(), b.getDict(), where, dictSkip, depth))
            return false;
        if (a.isIndirect() && b.isIndirect() && a.getObjGen() == b.getObjGen() && storedAlike(a.getObjGen()))
            return true;
        return m_digests.of(a, a.isIndirect() ? storedAt(m_beforeXref, a.getObjGen()) : -1) ==
               m_digests.of(b, b.isIndirect() ? storedAt(m_nowXref, b.getObjGen()) : -1);
    }
    if (a.isDictionary())
        return sameKeys(a, b, where, skip, depth);
    if (a.isArray()) {
        const int n = a.getArrayNItems();
        if (n != b.getArrayNItems())
            return false;
        // alike stands on the right of && below, so the remaining items are still compared after a
        // mismatch. Stopping early would leave their references unqueued and the differences
        // behind them unreported.
        bool alike = true;
        for (int i = 0; i < n; ++i)
            alike = (a.getArrayItem(i).isIndirect() && b.getArrayItem(i).isIndirect()
                         ? same(a.getArrayItem(i), b.getArrayItem(i), where)
                         : sameContent(a.getArrayItem(i), b.getArrayItem(i), where, {}, depth + 1)) &&
                    alike;
        return alike;
    }
    if (a.isString())
        return a.getStringValue() == b.getStringValue();
    if (a.isName())
        return a.getName() == b.getName();
    if (a.isBool())
        return a.getBoolValue() == b.getBoolValue();
    return a.isNull() || a.unparse() == b.unparse();
}

bool Comparison::sameKeys(QPDFObjectHandle a, QPDFObjectHandle b, const QString &where, const std::set<std::string> &skip, int depth) {
    // A missing key reads as null, so /X null on one side and no /X on the other are alike.
    std::set<std::string> keys = a.getKeys();
    for (const std::string &key : b.getKeys())
        keys.insert(key);
    bool alike = true;
    for (const std::string &key : keys) {
        if (skip.count(key))
            continue;
        QPDFObjectHandle x = a.getKey(key), y = b.getKey(key);
        alike = (x.isIndirect() && y.isIndirect() ? same(x, y, where) : sameContent(x, y, where, {}, depth + 1)) && alike;
    }
    return alike;
}

void Comparison::drain() {
    while (!m_queue.empty()) {
        // Copied before pop_front(), which destroys the original. m_page takes the pair's page, so
        // references found below it are reported there too.
        const Pending next = m_queue.front();
        m_queue.pop_front();
        m_page = next.page;
        if (!sameContent(next.a, next.b, next.where, {}, 0))
            other(next.where, next.page);
    }
}

// Level 1 forbids whatever is not a signature entry; signature entries keep the value they were
// given when added.
void Comparison::judge() {
    for (SignatureChange &change : m_changes)
        if (m_rules.certificationLevel == 1 && change.kind != Kind::Signature)
            change.forbidden = true;
}

} // namespace revision

QByteArray StreamDigests::of(QPDFObjectHandle stream, qint64 storedAt) {
    // One object number can have other bytes in a later revision, so the offset is part of the
    // key: object 7 at 1200 and at 90000 are two entries. With storedAt below 0 nothing is looked
    // up or kept.
    const std::pair<QPDFObjGen, qint64> key{stream.isIndirect() ? stream.getObjGen() : QPDFObjGen(), storedAt};
    if (storedAt >= 0)
        if (const auto known = m_digests.find(key); known != m_digests.end())
            return known->second;
    signing::Sha256 hash;
    HashingPipeline into(hash);
    // As stored (decrypted, not decoded): a 100 MB image is never held whole.
    if (!stream.pipeStreamData(&into, 0, qpdf_dl_none))
        hash.add("unreadable", 10);
    QByteArray digest = hash.result();
    if (storedAt >= 0)
        m_digests.emplace(key, digest);
    return digest;
}

std::vector<SignatureChange> changesSince(QPDF &signedRevision, QPDF &current, const std::vector<PageFrame> &frames,
                                          const ChangeRules &rules, StreamDigests &digests, const CoverageProbe &covers) {
    // digests belongs to the caller, so streams hashed in one call can be found again in the next.
    return revision::Comparison(signedRevision, current, frames, rules, digests, covers).run();
}

} // namespace pdfstamp
