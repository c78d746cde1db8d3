#include "revisions.h"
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
    case Lock::Include: return lockedFields.contains(field);
    case Lock::Exclude: return !lockedFields.contains(field);
    }
    return false;
}

namespace {

class HashingPipeline : public Pipeline {
public:
    explicit HashingPipeline(signing::Sha256 &hash) : Pipeline("stream digest", nullptr), m_hash(hash) {}
    void write(unsigned char const *data, size_t length) override { m_hash.add(data, length); }
    void finish() override {}

private:
    signing::Sha256 &m_hash;
};

using Kind = SignatureChange::Kind;
using XRef = std::map<QPDFObjGen, QPDFXRefEntry>;

QString textOf(QPDFObjectHandle h) {
    if (h.isString())
        return QString::fromStdString(h.getUTF8Value());
    if (h.isName())
        return QString::fromStdString(h.getName()).mid(1);
    return {};
}

// A field's keys (as opposed to its widget's).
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

// The comparison of one signed revision with the document now. Objects are
// compared by what they hold, their references followed through a queue
// (no recursion along chains of objects); the page tree, the pages'
// annotations and the form are compared by their own rules.
class Comparison {
public:
    Comparison(QPDF &before, QPDF &now, const std::vector<PageFrame> &frames, const ChangeRules &rules,
               StreamDigests &digests, const CoverageProbe &covers)
        : m_before(before), m_now(now), m_frames(frames), m_rules(rules), m_digests(digests), m_covers(covers),
          m_beforeXref(before.getXRefTable()), m_nowXref(now.getXRefTable()) {}

    std::vector<SignatureChange> run() {
        QPDFObjectHandle oldRoot = m_before.getRoot(), newRoot = m_now.getRoot();
        handled(oldRoot, newRoot);
        collectFields();
        const std::vector<QPDFPageObjectHelper> oldPages = QPDFPageDocumentHelper(m_before).getAllPages();
        const std::vector<QPDFPageObjectHelper> newPages = QPDFPageDocumentHelper(m_now).getAllPages();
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
        drain();
        judge();
        return std::move(m_changes);
    }

private:
    // ---- what is found
    void add(SignatureChange change) {
        for (const SignatureChange &known : m_changes)
            if (known.kind == change.kind && known.text == change.text && known.page == change.page)
                return;
        m_changes.push_back(std::move(change));
    }
    void other(const QString &text, int page = -1) { add({Kind::Other, text, page, {}, false, false}); }

    // ---- objects compared by what they hold
    void handled(QPDFObjectHandle a, QPDFObjectHandle b) {
        if (a.isIndirect() && b.isIndirect())
            m_seen.insert({a.getObjGen(), b.getObjGen()});
    }
    // True when the object is stored at the same place in both: the bytes
    // there are the same, the signed revision being the file's beginning.
    bool storedAlike(QPDFObjGen og, int depth = 0) const {
        const auto a = m_beforeXref.find(og), b = m_nowXref.find(og);
        if (a == m_beforeXref.end() || b == m_nowXref.end() || a->second.getType() != b->second.getType())
            return false;
        if (a->second.getType() == 1)
            return a->second.getOffset() == b->second.getOffset();
        if (a->second.getType() == 2)
            return depth == 0 && a->second.getObjStreamNumber() == b->second.getObjStreamNumber() &&
                   a->second.getObjStreamIndex() == b->second.getObjStreamIndex() &&
                   storedAlike(QPDFObjGen(a->second.getObjStreamNumber(), 0), 1);
        return false;
    }
    qint64 storedAt(const XRef &xref, QPDFObjGen og) const {
        const auto at = xref.find(og);
        return at != xref.end() && at->second.getType() == 1 ? qint64(at->second.getOffset()) : -1;
    }

    // A value inside a container: references to objects are compared later,
    // once a pair, and reported as `where`.
    bool same(QPDFObjectHandle a, QPDFObjectHandle b, const QString &where) {
        if (a.isIndirect() && b.isIndirect()) {
            if (m_seen.insert({a.getObjGen(), b.getObjGen()}).second)
                m_queue.push_back({a, b, where, m_page});
            return true;
        }
        return sameContent(a, b, where, {}, 0);
    }

    bool sameContent(QPDFObjectHandle a, QPDFObjectHandle b, const QString &where, const std::set<std::string> &skip, int depth) {
        if (depth > 100)
            return false; // deeper than any document writes
        if (a.isNumber() && b.isNumber())
            return a.getNumericValue() == b.getNumericValue();
        if (a.getTypeCode() != b.getTypeCode())
            return false;
        if (a.isStream()) {
            std::set<std::string> dictSkip = skip;
            dictSkip.insert("/Length");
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

    bool sameKeys(QPDFObjectHandle a, QPDFObjectHandle b, const QString &where, const std::set<std::string> &skip, int depth) {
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

    void drain() {
        while (!m_queue.empty()) {
            const Pending next = m_queue.front();
            m_queue.pop_front();
            m_page = next.page;
            if (!sameContent(next.a, next.b, next.where, {}, 0))
                other(next.where, next.page);
        }
    }

    // ---- the catalogue
    void compareCatalog(QPDFObjectHandle a, QPDFObjectHandle b) {
        std::set<std::string> keys = a.getKeys();
        for (const std::string &key : b.getKeys())
            keys.insert(key);
        for (const std::string &key : keys) {
            // The page tree, the form: below. The document's metadata is
            // no part of what it shows, and viewers rewrite it when saving.
            if (key == "/Pages" || key == "/AcroForm" || key == "/Metadata")
                continue;
            const QString name = QString::fromStdString(key);
            if (key == "/DSS") {
                if (!sameContent(a.getKey(key), b.getKey(key), {}, {}, 0) && !m_dssListed) {
                    m_dssListed = true;
                    add({Kind::Signature, QStringLiteral("検証情報（/DSS）"), -1, {}, false, false});
                }
                continue;
            }
            const QString where = !a.hasKey(key) ? QStringLiteral("文書に %1 が加えられています").arg(name)
                                  : !b.hasKey(key) ? QStringLiteral("文書の %1 が消されています").arg(name)
                                                   : QStringLiteral("文書の %1 が変わっています").arg(name);
            if (!same(a.getKey(key), b.getKey(key), where))
                other(where);
        }
        compareForm(a.getKey("/AcroForm"), b.getKey("/AcroForm"));
    }

    void compareForm(QPDFObjectHandle a, QPDFObjectHandle b) {
        if (a.isIndirect() && b.isIndirect())
            handled(a, b);
        std::set<std::string> keys = a.isDictionary() ? a.getKeys() : std::set<std::string>{};
        if (b.isDictionary())
            for (const std::string &key : b.getKeys())
                keys.insert(key);
        for (const std::string &key : keys) {
            if (key == "/Fields" || key == "/SigFlags")
                continue; // fields one by one below; the flags say signatures are there
            QPDFObjectHandle x = a.isDictionary() ? a.getKey(key) : QPDFObjectHandle::newNull();
            QPDFObjectHandle y = b.isDictionary() ? b.getKey(key) : QPDFObjectHandle::newNull();
            if (key == "/DR" && x.isDictionary() && y.isDictionary()) {
                compareAddedOnly(x, y, QStringLiteral("フォームの既定のリソース（/DR）が変わっています"));
                continue;
            }
            const QString where = QStringLiteral("フォームの %1 が変わっています").arg(QString::fromStdString(key));
            if (!same(x, y, where))
                other(where);
        }
    }

    // A dictionary of dictionaries (fonts, colour spaces…) that may gain
    // entries but keeps those it had.
    void compareAddedOnly(QPDFObjectHandle a, QPDFObjectHandle b, const QString &where) {
        handled(a, b);
        for (const std::string &key : a.getKeys()) {
            QPDFObjectHandle x = a.getKey(key), y = b.getKey(key);
            if (x.isDictionary() && y.isDictionary() && !x.isStream()) {
                handled(x, y);
                for (const std::string &name : x.getKeys())
                    if (!same(x.getKey(name), y.getKey(name), where))
                        other(where);
            } else if (!same(x, y, where)) {
                other(where);
            }
        }
    }

    // ---- pages and their annotations
    static std::vector<QPDFObjectHandle> annotsOf(QPDFObjectHandle page) {
        QPDFObjectHandle annots = page.getKey("/Annots");
        return annots.isArray() ? annots.getArrayAsVector() : std::vector<QPDFObjectHandle>{};
    }

    void comparePage(int index, QPDFPageObjectHelper oldPage, QPDFPageObjectHelper newPage) {
        m_page = index;
        QPDFObjectHandle a = oldPage.getObjectHandle(), b = newPage.getObjectHandle();
        const QString number = QString::number(index + 1);
        const auto whereFor = [&](const std::string &key) {
            if (key == "/Contents")
                return QStringLiteral("ページ %1 の内容が変わっています").arg(number);
            if (key == "/Resources")
                return QStringLiteral("ページ %1 のリソース（フォント・画像など）が変わっています").arg(number);
            if (key == "/MediaBox" || key == "/CropBox" || key == "/Rotate" || key == "/UserUnit")
                return QStringLiteral("ページ %1 の大きさ・向きが変わっています").arg(number);
            return QStringLiteral("ページ %1 の %2 が変わっています").arg(number, QString::fromStdString(key));
        };
        std::set<std::string> keys = a.getKeys();
        for (const std::string &key : b.getKeys())
            keys.insert(key);
        for (const std::string &key : keys)
            if (key != "/Annots" && key != "/Parent" && !same(a.getKey(key), b.getKey(key), whereFor(key)))
                other(whereFor(key), index);
        // What a page takes from the tree above it.
        for (const char *key : {"/Resources", "/MediaBox", "/CropBox", "/Rotate"})
            if (!a.hasKey(key) || !b.hasKey(key))
                if (!same(oldPage.getAttribute(key, false), newPage.getAttribute(key, false), whereFor(key)))
                    other(whereFor(key), index);
        compareAnnots(index, annotsOf(a), annotsOf(b));
        m_page = -1;
    }

    QString annotationName(QPDFObjectHandle annot) const {
        if (annot.getKey("/Subtype").isNameAndEquals("/Widget")) {
            const auto field = m_fieldOfWidget.find(annot.isIndirect() ? annot.getObjGen() : QPDFObjGen());
            const QString name = field != m_fieldOfWidget.end() ? field->second : textOf(annot.getKey("/T"));
            return (fieldIsSignature(annot) ? QStringLiteral("署名欄 %1") : QStringLiteral("フォーム欄 %1")).arg(name);
        }
        const QString author = textOf(annot.getKey("/T"));
        const QString subtype = textOf(annot.getKey("/Subtype"));
        if (subtype == QLatin1String("Stamp") && (hasSealdayMark(annot) || !author.isEmpty()))
            return QStringLiteral("%1 の印影").arg(author.isEmpty() ? QStringLiteral("SEALDAY") : author);
        return author.isEmpty() ? QStringLiteral("注釈（%1）").arg(subtype) : QStringLiteral("注釈（%1、%2）").arg(subtype, author);
    }

    static bool fieldIsSignature(QPDFObjectHandle annot) {
        QPDFObjectHandle node = annot;
        for (int depth = 0; node.isDictionary() && depth < 32; ++depth, node = node.getKey("/Parent"))
            if (node.getKey("/FT").isName())
                return node.getKey("/FT").isNameAndEquals("/Sig");
        return false;
    }

    QRectF boxOf(int page, QPDFObjectHandle annot) const {
        QPDFObjectHandle rect = annot.getKey("/Rect");
        if (!rect.isArray() || rect.getArrayNItems() != 4 || page < 0 || page >= int(m_frames.size()))
            return {};
        double v[4];
        for (int i = 0; i < 4; ++i) {
            if (!rect.getArrayItem(i).isNumber())
                return {};
            v[i] = rect.getArrayItem(i).getNumericValue();
        }
        return m_frames[size_t(page)].toSeenMm(QRectF(QPointF(v[0], v[1]), QPointF(v[2], v[3])).normalized());
    }

    static QString placeText(int page, const QRectF &box) {
        const auto mm = [](double v) { return QString::number(v, 'f', 1); };
        if (box.isEmpty())
            return QStringLiteral("%1 ページ").arg(page + 1);
        return QStringLiteral("%1 ページ、左から %2–%3 mm・上から %4–%5 mm")
            .arg(page + 1)
            .arg(mm(box.left()), mm(box.right()), mm(box.top()), mm(box.bottom()));
    }

    void compareAnnots(int page, const std::vector<QPDFObjectHandle> &before, const std::vector<QPDFObjectHandle> &now) {
        std::map<QPDFObjGen, size_t> nowAt;
        for (size_t i = 0; i < now.size(); ++i)
            if (now[i].isIndirect())
                nowAt.emplace(now[i].getObjGen(), i);
        size_t last = 0;
        bool reordered = false;
        for (size_t i = 0; i < before.size(); ++i) {
            QPDFObjectHandle annot = before[i];
            if (!annot.isIndirect()) { // kept in the page itself: matched by its place
                if (i >= now.size() || now[i].isIndirect() || !sameContent(annot, now[i], {}, {}, 0))
                    other(QStringLiteral("%1 が変わっています（%2）").arg(annotationName(annot), placeText(page, boxOf(page, annot))), page);
                continue;
            }
            const auto found = nowAt.find(annot.getObjGen());
            if (found == nowAt.end()) {
                other(QStringLiteral("%1 が削除されています（%2）").arg(annotationName(annot), placeText(page, boxOf(page, annot))), page);
                continue;
            }
            reordered = reordered || found->second < last;
            last = found->second;
            compareAnnotation(page, annot, now[found->second]);
        }
        if (reordered)
            other(QStringLiteral("ページ %1 の注釈の重なる順が変わっています").arg(page + 1), page);
        std::set<QPDFObjGen> here;
        for (QPDFObjectHandle annot : before)
            if (annot.isIndirect())
                here.insert(annot.getObjGen());
        for (size_t i = 0; i < now.size(); ++i) {
            QPDFObjectHandle annot = now[i];
            if (!annot.isDictionary())
                continue;
            if (!annot.isIndirect()) {
                if (i >= before.size() || before[i].isIndirect())
                    addedAnnotation(page, annot);
            } else if (m_oldAnnots.count(annot.getObjGen())) {
                if (!here.count(annot.getObjGen()))
                    other(QStringLiteral("%1 がほかのページから移されています（%2）").arg(annotationName(annot), placeText(page, boxOf(page, annot))), page);
            } else {
                addedAnnotation(page, annot);
            }
        }
    }

    void compareAnnotation(int page, QPDFObjectHandle a, QPDFObjectHandle b) {
        handled(a, b);
        const bool widget = a.getKey("/Subtype").isNameAndEquals("/Widget");
        // A field filled in, or a signature field signed, draws itself anew.
        const bool redrawn = widget && m_redrawn.count(a.getObjGen());
        const QString name = annotationName(a), place = placeText(page, boxOf(page, a));
        std::set<std::string> keys = a.getKeys();
        for (const std::string &key : b.getKeys())
            keys.insert(key);
        for (const std::string &key : keys) {
            if (key == "/P" || key == "/Open" || (widget && kFieldKeys.count(key)) || (redrawn && (key == "/AP" || key == "/AS")))
                continue;
            const QString where = key == "/Rect"                  ? QStringLiteral("%1 が動かされています（%2）").arg(name, place)
                                  : key == "/AP" || key == "/AS" ? QStringLiteral("%1 の見た目が変わっています（%2）").arg(name, place)
                                  : key == "/F"                  ? QStringLiteral("%1 の表示の設定（/F）が変わっています（%2）").arg(name, place)
                                                                 : QStringLiteral("%1 の %2 が変わっています（%3）").arg(name, QString::fromStdString(key), place);
            if (!same(a.getKey(key), b.getKey(key), where))
                other(where, page);
        }
    }

    void addedAnnotation(int page, QPDFObjectHandle annot) {
        const QString subtype = textOf(annot.getKey("/Subtype"));
        if (subtype == QLatin1String("Popup") && annot.getKey("/Parent").isDictionary())
            return; // a note's window, shown only when opened
        const QRectF box = boxOf(page, annot);
        const bool hidden = annot.getKey("/F").isInteger() && (annot.getKey("/F").getIntValue() & 2);
        // Reading a page's words costs as much as drawing it: a later
        // signature's widget is looked under only where a certification
        // forbids covering (the widget of an approval route's next seal is
        // no change of what was signed).
        const bool laterSignature = subtype == QLatin1String("Widget") && fieldIsSignature(annot) &&
                                    isSignatureDictionary(annot.getKey("/V"));
        const bool covers = !hidden && !box.isEmpty() && m_covers && (!laterSignature || m_rules.certificationLevel > 0) &&
                            m_covers(page, box);
        SignatureChange change{Kind::Annotation, {}, page, box, covers, false};
        if (subtype == QLatin1String("Widget")) {
            QPDFObjectHandle field = annot;
            while (field.getKey("/Parent").isDictionary() && !field.hasKey("/T"))
                field = field.getKey("/Parent");
            if (field.isIndirect() && m_oldFields.count(field.getObjGen())) {
                other(QStringLiteral("%1 に表示が加えられています（%2）").arg(annotationName(annot), placeText(page, box)), page);
                return;
            }
            QPDFObjectHandle value = field.getKey("/V");
            if (fieldIsSignature(annot) && isSignatureDictionary(value)) {
                change.kind = Kind::Signature;
                change.forbidden = m_rules.certificationLevel == 1;
                change.text = QStringLiteral("%1（%2）").arg(annotationName(annot), placeText(page, box));
                m_listedFields.insert(field.isIndirect() ? field.getObjGen() : QPDFObjGen());
                if (reusesSignature(value, annotationName(annot)))
                    return;
            } else {
                change.text = QStringLiteral("%1 の追加（%2）").arg(annotationName(annot), placeText(page, box));
                change.forbidden = m_rules.certificationLevel > 0;
                m_listedFields.insert(field.isIndirect() ? field.getObjGen() : QPDFObjGen());
            }
        } else {
            change.text = QStringLiteral("%1（%2）").arg(annotationName(annot), placeText(page, box));
            change.forbidden = m_rules.certificationLevel == 1 || m_rules.certificationLevel == 2;
        }
        add(change);
    }

    // A new field whose value is an earlier signature: the signature shown
    // where its signer never put it.
    bool reusesSignature(QPDFObjectHandle value, const QString &name) {
        if (!value.isIndirect())
            return false;
        const auto earlier = m_oldSignatureOwners.find(value.getObjGen());
        if (earlier == m_oldSignatureOwners.end())
            return false;
        other(QStringLiteral("%1 が %2 の署名を指しています").arg(name, earlier->second));
        return true;
    }

    // ---- the form's fields
    void collectFields() {
        QPDFAcroFormDocumentHelper before(m_before), now(m_now);
        for (QPDFFormFieldObjectHelper field : before.getFormFields()) {
            QPDFObjectHandle h = field.getObjectHandle();
            if (!h.isIndirect())
                continue;
            m_oldFields.emplace(h.getObjGen(), field);
            QPDFObjectHandle value = field.getValue();
            if (field.getFieldType() == "/Sig" && value.isIndirect())
                m_oldSignatureOwners.emplace(value.getObjGen(), QStringLiteral("署名欄 %1").arg(fieldName(field)));
        }
        for (QPDFFormFieldObjectHelper field : now.getFormFields()) {
            QPDFObjectHandle h = field.getObjectHandle();
            if (h.isIndirect())
                m_newFields.emplace(h.getObjGen(), field);
            for (QPDFAnnotationObjectHelper widget : now.getAnnotationsForField(field))
                if (widget.getObjectHandle().isIndirect())
                    m_fieldOfWidget.emplace(widget.getObjectHandle().getObjGen(), fieldName(field));
        }
        for (auto &[og, field] : m_oldFields) {
            for (QPDFAnnotationObjectHelper widget : before.getAnnotationsForField(field))
                if (widget.getObjectHandle().isIndirect())
                    m_fieldOfWidget.emplace(widget.getObjectHandle().getObjGen(), fieldName(field));
            const auto now = m_newFields.find(og);
            if (now == m_newFields.end())
                continue;
            handled(field.getObjectHandle(), now->second.getObjectHandle());
            if (!sameContent(field.getValue(), now->second.getValue(), {}, {}, 0))
                for (QPDFAnnotationObjectHelper widget : before.getAnnotationsForField(field))
                    if (widget.getObjectHandle().isIndirect())
                        m_redrawn.insert(widget.getObjectHandle().getObjGen());
        }
    }

    void compareFields() {
        for (auto &[og, field] : m_oldFields) {
            const QString name = fieldName(field);
            const bool signature = field.getFieldType() == "/Sig";
            const auto found = m_newFields.find(og);
            if (found == m_newFields.end()) {
                other(QStringLiteral("%1 %2 が消されています").arg(signature ? QStringLiteral("署名欄") : QStringLiteral("フォーム欄"), name));
                continue;
            }
            QPDFFormFieldObjectHelper now = found->second;
            QPDFObjectHandle a = field.getObjectHandle(), b = now.getObjectHandle();
            for (const std::string &key : kFieldKeys) {
                if (key == "/V" || key == "/Parent" || key == "/Kids")
                    continue;
                if (key == "/Ff" && onlyMadeReadOnly(a.getKey(key), b.getKey(key)))
                    continue; // locked by a later signature
                const QString where = QStringLiteral("フォーム欄 %1 の %2 が変わっています").arg(name, QString::fromStdString(key));
                if (!same(a.getKey(key), b.getKey(key), where))
                    other(where);
            }
            compareKids(name, a.getKey("/Kids"), b.getKey("/Kids"));
            QPDFObjectHandle was = field.getValue(), is = now.getValue();
            if (sameContent(was, is, {}, {}, 0)) {
                if (was.isIndirect() && is.isIndirect())
                    same(was, is, signature ? QStringLiteral("署名欄 %1 の署名が差し替えられています").arg(name)
                                            : QStringLiteral("フォーム欄 %1 の値が変わっています").arg(name));
                continue;
            }
            if (signature) {
                if (was.isNull() && isSignatureDictionary(is)) {
                    if (!reusesSignature(is, QStringLiteral("署名欄 %1").arg(name)))
                        add({Kind::Signature, QStringLiteral("署名欄 %1 への署名").arg(name), -1, {}, false,
                             m_rules.certificationLevel == 1 && !isTimeStampOrValidation(is)});
                } else {
                    other(QStringLiteral("署名欄 %1 の署名が差し替えられています").arg(name));
                }
                continue;
            }
            add({Kind::FormValue, QStringLiteral("%1: %2 → %3").arg(name, valueText(was), valueText(is)), -1, {}, false,
                 m_rules.certificationLevel == 1 || m_rules.locks(name)});
        }
        // Fields added without a widget on any page: invisible signatures and time stamps.
        for (auto &[og, field] : m_newFields) {
            if (m_oldFields.count(og) || m_listedFields.count(og))
                continue;
            QPDFObjectHandle value = field.getValue();
            const QString name = fieldName(field);
            if (field.getFieldType() == "/Sig" && isSignatureDictionary(value)) {
                if (!reusesSignature(value, QStringLiteral("署名欄 %1").arg(name)))
                    add({Kind::Signature,
                         isTimeStampOrValidation(value) ? QStringLiteral("文書の時刻認証 %1").arg(name)
                                                        : QStringLiteral("署名欄 %1 の署名（ページに表示なし）").arg(name),
                         -1, {}, false, m_rules.certificationLevel == 1 && !isTimeStampOrValidation(value)});
            } else {
                add({Kind::Annotation, QStringLiteral("フォーム欄 %1 の追加（ページに表示なし）").arg(name), -1, {}, false,
                     m_rules.certificationLevel > 0});
            }
        }
    }

    void compareKids(const QString &name, QPDFObjectHandle a, QPDFObjectHandle b) {
        std::set<QPDFObjGen> now;
        for (QPDFObjectHandle kid : b.isArray() ? b.getArrayAsVector() : std::vector<QPDFObjectHandle>{})
            if (kid.isIndirect())
                now.insert(kid.getObjGen());
        for (QPDFObjectHandle kid : a.isArray() ? a.getArrayAsVector() : std::vector<QPDFObjectHandle>{})
            if (kid.isIndirect() && !now.count(kid.getObjGen()))
                other(QStringLiteral("フォーム欄 %1 の表示が外されています").arg(name));
    }

    static bool onlyMadeReadOnly(QPDFObjectHandle a, QPDFObjectHandle b) {
        const long long was = a.isInteger() ? a.getIntValue() : 0, is = b.isInteger() ? b.getIntValue() : 0;
        return (was | 1) == is;
    }

    static QString valueText(QPDFObjectHandle value) {
        if (value.isNull())
            return QStringLiteral("（空）");
        if (value.isString() || value.isName())
            return QStringLiteral("「%1」").arg(textOf(value));
        if (value.isArray()) {
            QStringList items;
            for (QPDFObjectHandle item : value.getArrayAsVector())
                items << textOf(item);
            return QStringLiteral("「%1」").arg(items.join(QStringLiteral("、")));
        }
        return QString::fromStdString(value.unparse());
    }

    // ---- the signature's own rules
    void judge() {
        for (SignatureChange &change : m_changes)
            if (m_rules.certificationLevel == 1 && change.kind != Kind::Signature)
                change.forbidden = true;
    }

    struct Pending {
        QPDFObjectHandle a, b;
        QString where;
        int page;
    };

    QPDF &m_before, &m_now;
    const std::vector<PageFrame> &m_frames;
    const ChangeRules &m_rules;
    StreamDigests &m_digests;
    const CoverageProbe &m_covers;
    const XRef m_beforeXref, m_nowXref;
    std::set<std::pair<QPDFObjGen, QPDFObjGen>> m_seen;
    std::deque<Pending> m_queue;
    std::set<QPDFObjGen> m_oldAnnots; // every annotation the signed pages had
    std::map<QPDFObjGen, QPDFFormFieldObjectHelper> m_oldFields, m_newFields;
    std::map<QPDFObjGen, QString> m_oldSignatureOwners; // an earlier signature's value -> its field
    std::map<QPDFObjGen, QString> m_fieldOfWidget;
    std::set<QPDFObjGen> m_redrawn, m_listedFields;
    int m_page = -1; // the page being compared, for what is found below it
    bool m_dssListed = false;
    std::vector<SignatureChange> m_changes;
};

} // namespace

QByteArray StreamDigests::of(QPDFObjectHandle stream, qint64 storedAt) {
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
    return Comparison(signedRevision, current, frames, rules, digests, covers).run();
}

} // namespace pdfstamp
