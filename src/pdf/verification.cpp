/*
 * Checks each signature in a PDF and reports who signed, whether it holds and what changed
 * afterwards. checkSignatures gathers what the signatures share (validation data, page frames,
 * digests, a page probe) and runs checkOne on every signature field that has a value. checkOne
 * reopens the file cut off at the end of the signed range, makes sure the signature's dictionary
 * in that revision is the one being checked, has the CMS verified, and only for a valid signature
 * compares the revision with the document as it is now. A broken signature becomes a problem in
 * its own result, so the others are still checked.
 */
#include "pageitems.h"
#include "qpdfdocument.h"
#include "qpdfglue.h"
#include "revisions.h"
#include "signedbytes.h"
#include "signing/certificates.h"
#include "signing/signing.h"

#include <poppler-qt6.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/Pipeline.hh>

#include <QBuffer>
#include <QFileInfo>

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>

namespace pdfstamp {

namespace {

// What a signature's dictionary says it allows after it.
ChangeRules rulesOf(QPDFObjectHandle signature) {
    ChangeRules rules;
    QPDFObjectHandle references = signature.getKey("/Reference");
    for (QPDFObjectHandle reference : references.isArray() ? references.getArrayAsVector() : std::vector<QPDFObjectHandle>{}) {
        if (!reference.isDictionary())
            continue;
        QPDFObjectHandle params = reference.getKey("/TransformParams");
        if (reference.getKey("/TransformMethod").isNameAndEquals("/DocMDP")) {
            QPDFObjectHandle p = params.isDictionary() ? params.getKey("/P") : params;
            // A missing or non-integer /P counts as 2, the standard's default, and so does a
            // number outside 1 to 3: /P 1 gives 1, /P 7 gives 2.
            const long long level = p.isInteger() ? p.getIntValue() : 2;
            rules.certificationLevel = level == 1 || level == 3 ? int(level) : 2;
        } else if (reference.getKey("/TransformMethod").isNameAndEquals("/FieldMDP") && params.isDictionary()) {
            QPDFObjectHandle action = params.getKey("/Action");
            // An /Action that is missing or unknown is taken as Exclude.
            rules.lock = action.isNameAndEquals("/All")       ? ChangeRules::Lock::All
                         : action.isNameAndEquals("/Include") ? ChangeRules::Lock::Include
                                                              : ChangeRules::Lock::Exclude;
            QPDFObjectHandle fields = params.getKey("/Fields");
            // Names go through the same decoding as SignatureCheck::field, so both are spelled
            // alike. Entries that are not strings are skipped.
            for (QPDFObjectHandle name : fields.isArray() ? fields.getArrayAsVector() : std::vector<QPDFObjectHandle>{})
                if (name.isString())
                    rules.lockedFields << decodedFieldName(QString::fromStdString(name.getUTF8Value()));
        }
    }
    return rules;
}

// Whether the signed pages draw anything under a box: their words as
// Poppler reads them, or, where a page has no text (a scan), its ink.
class SignedPageProbe {
public:
    explicit SignedPageProbe(QpdfDocument &doc) : m_doc(doc) {}
    bool operator()(int page, const QRectF &boxMm) {
        // Poppler opens the document at the first question, so a check that never asks does not
        // pay for it. The flag is set before loading: a failed load is not tried again, and every
        // later question gets false.
        if (!m_loaded) {
            m_loaded = true;
            const QByteArray &pass = m_doc.password();
            // A document held in memory is handed over as its bytes; otherwise Poppler opens the
            // path itself.
            if (auto *buffer = qobject_cast<QBuffer *>(&m_doc.file()))
                m_poppler = Poppler::Document::loadFromData(buffer->data(), pass, pass);
            else
                m_poppler = Poppler::Document::load(m_doc.path(), pass, pass);
            // Annotations are hidden so that only the page's own content counts; a seal or note
            // lying on the box would otherwise show up as ink.
            if (m_poppler && !m_poppler->isLocked())
                m_poppler->setRenderHint(Poppler::Document::HideAnnotations);
            else
                m_poppler.reset();
        }
        if (!m_poppler || page < 0 || page >= m_poppler->numPages() || page >= m_doc.pageCount())
            return false;
        const std::unique_ptr<Poppler::Page> p = m_poppler->page(page);
        if (!p)
            return false;
        // The box comes in millimetres and Poppler measures in points, which a page's user unit
        // scales. 10 mm is about 28.3 points at a user unit of 1 and 14.2 at 2.
        const double pointsPerMm = 72 / 25.4 / m_doc.page(page).userUnit;
        const QRectF box(boxMm.topLeft() * pointsPerMm, boxMm.size() * pointsPerMm);
        // A page's words are read once for all its annotations and signatures.
        auto words = m_words.find(page);
        if (words == m_words.end()) {
            std::vector<QRectF> boxes;
            for (const std::unique_ptr<Poppler::TextBox> &word : p->textList())
                boxes.push_back(word->boundingBox());
            words = m_words.emplace(page, std::move(boxes)).first;
        }
        for (const QRectF &w : words->second) {
            const QRectF common = w.intersected(box);
            // A word counts once the box covers at least 30% of its area, so grazing a neighbour
            // is not enough. For a word of 40 by 10 points, 15 points of its width at full height
            // count (150 of 400), 10 do not (100).
            if (!common.isEmpty() && common.width() * common.height() >= 0.3 * w.width() * w.height())
                return true;
        }
        // On a page with text the words alone decide; ink is looked at only when Poppler finds
        // none.
        if (!words->second.empty())
            return false;
        // No text: the middle of the box rendered, dark ink counted.
        constexpr double dpi = 72;
        // A fifth is cut from each side, so a frame drawn along the box's edge is not taken for
        // content: 100 by 50 points leaves 60 by 30. At 72 dpi a pixel is a point, so these
        // numbers also serve as pixels. Very small boxes still render at least one pixel each way.
        const QRectF inner = box.adjusted(box.width() * 0.2, box.height() * 0.2, -box.width() * 0.2, -box.height() * 0.2);
        const QImage image = p->renderToImage(dpi, dpi, int(inner.left()), int(inner.top()), std::max(1, int(inner.width())),
                                              std::max(1, int(inner.height())));
        if (image.isNull())
            return false;
        qint64 dark = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                dark += qGray(image.pixel(x, y)) < 100;
        // True when more than 8% of the pixels are dark, reckoned in integers. Of 60 by 30, 1800
        // pixels, 144 are not enough and 145 are.
        return dark * 100 > qint64(image.width()) * image.height() * 8;
    }

private:
    QpdfDocument &m_doc;
    bool m_loaded = false;
    std::unique_ptr<Poppler::Document> m_poppler;
    std::map<int, std::vector<QRectF>> m_words;
};

// A stream's decoded bytes, given up past `limit`: a small stream may
// inflate to far more than any answer is.
class CappedBytes : public Pipeline {
public:
    explicit CappedBytes(qsizetype limit) : Pipeline("validation data", nullptr), m_limit(limit) {}
    void write(unsigned char const *data, size_t length) override {
        // Tested before appending, so the buffer never grows past the limit; exactly `limit` bytes
        // still pass. The exception stops the decoding midway, and the caller must catch it.
        if (m_bytes.size() + qsizetype(length) > m_limit)
            throw std::length_error("validation data too large");
        m_bytes.append(reinterpret_cast<const char *>(data), qsizetype(length));
    }
    void finish() override {}
    const QByteArray &bytes() const { return m_bytes; }

private:
    qsizetype m_limit;
    QByteArray m_bytes;
};

// The document's validation data (its /DSS): the OCSP responses, CRLs and
// certificates it holds for all its signatures and, by /VRI, for each.
// Entries that cannot be read are left out: they decide nothing.
signing::RevocationSources documentValidationData(QPDF &qpdf) {
    signing::RevocationSources sources;
    QPDFObjectHandle dss = qpdf.getRoot().getKey("/DSS");
    if (!dss.isDictionary())
        return sources;
    // Counted on the target vector, so /DSS and all /VRI entries together share one allowance for
    // each kind of data.
    constexpr size_t maxEntries = 10000;
    const auto take = [&](QPDFObjectHandle list, std::vector<QByteArray> &into) {
        if (!list.isArray())
            return;
        for (QPDFObjectHandle entry : list.getArrayAsVector()) {
            if (into.size() >= maxEntries)
                return;
            CappedBytes data(16 << 20);
            try {
                // Bytes are kept only after the whole stream has decoded. One that fails, or
                // inflates past 16 MiB, is dropped and the loop goes on with the next.
                if (entry.isStream() && entry.pipeStreamData(&data, 0, qpdf_dl_generalized, true))
                    into.push_back(data.bytes());
            } catch (const std::exception &) {
            }
        }
    };
    take(dss.getKey("/OCSPs"), sources.ocspResponses);
    take(dss.getKey("/CRLs"), sources.crls);
    take(dss.getKey("/Certs"), sources.certificates);
    QPDFObjectHandle vri = dss.getKey("/VRI");
    if (vri.isDictionary())
        for (const std::string &key : vri.getKeys()) {
            QPDFObjectHandle one = vri.getKey(key);
            if (!one.isDictionary())
                continue;
            take(one.getKey("/OCSP"), sources.ocspResponses);
            take(one.getKey("/CRL"), sources.crls);
            take(one.getKey("/Cert"), sources.certificates);
        }
    return sources;
}

SignatureCheck::Revocation revocationOf(signing::RevocationSummary::State state) {
    using From = signing::RevocationSummary::State;
    using To = SignatureCheck::Revocation;
    // There is no default case, so a compiler can warn when a new state is not handled. Unknown,
    // and a value outside the enum, end at the return below.
    switch (state) {
    case From::Good: return To::Good;
    case From::RevokedBefore: return To::RevokedBefore;
    case From::RevokedAfter: return To::RevokedAfter;
    case From::Anchor: return To::Anchor;
    case From::Unpublished: return To::Unpublished;
    case From::Unknown: break;
    }
    return To::Unknown;
}

// Everything one check shares with the document's other signatures.
struct Shared {
    // `doc` and `trustedPem` are references into checkSignatures' arguments, so a Shared must not
    // outlive that call.
    QpdfDocument &doc;
    const QByteArray &trustedPem;
    std::vector<PageFrame> frames;
    StreamDigests digests;
    SignedPageProbe probe;
    signing::RevocationChecker revocation; // each certificate asked after once a document
};

// What the CMS check found, as the signature's check says it.
void takeChecked(const signing::Checked &checked, SignatureCheck &check) {
    check.signer = checked.signer;
    check.valid = checked.valid;
    check.trusted = checked.trusted;
    check.problem = checked.problem;
    check.weakDigest = checked.weakDigest;
    check.hasTimeStamp = checked.hasTimeStamp;
    check.timeStamp = checked.timeStamp;
    check.timeStampAuthority = checked.timeStampAuthority;
    check.timeStampHolds = checked.timeStampHolds;
    check.timeStampTrusted = checked.timeStampTrusted;
    check.timeStampProblem = checked.timeStampProblem;
    // Without a revocation check the two fields keep their defaults, so "not asked" is not
    // reported as an answer.
    if (checked.revocationChecked) {
        const signing::RevocationSummary summary = signing::summarize(checked.revocations, checked.revocationJudgedAt);
        check.revocation = revocationOf(summary.state);
        check.revocationDetail = summary.detail;
    }
}

// The signature in `value` checked against the revision it covers, read
// from the signed bytes themselves, and the document now compared with
// that revision. Fills `check`; its problem says why it is broken.
void checkOne(Shared &shared, QPDFObjectHandle value, SignatureCheck &check) {
    QpdfDocument &doc = shared.doc;
    QIODevice &file = doc.file();
    const qint64 size = doc.fileSize();
    const auto broken = [&](const QString &why) { check.problem = why; };
    // What the dictionary claims, shown even when the signature is broken;
    // replaced below by what the signed bytes say.
    const auto claims = [&](QPDFObjectHandle dictionary) {
        QPDFObjectHandle when = dictionary.getKey("/M");
        check.signedAt = dateOfPdf(when.isString() ? QString::fromStdString(when.getUTF8Value()) : QString());
        QPDFObjectHandle sub = dictionary.getKey("/SubFilter");
        check.subFilter = sub.isName() ? QString::fromStdString(sub.getName()) : QString();
    };
    claims(value);
    // Offset and length of the two signed parts, filled in by byteRangeProblem. With 0, 1000,
    // 9000, 500 the value sits from 1000 to 9000 and the signed revision ends at 9500.
    qint64 r[4] = {-1, -1, -1, -1};
    QByteArray gap;
    if (const QString problem = byteRangeProblem(file, size, value, r, gap); !problem.isEmpty())
        return broken(problem);
    const qint64 end = r[2] + r[3];

    QPDF revision;
    revision.setSuppressWarnings(true);
    // The signed bytes must parse as they stand. A recovered reading could show objects that the
    // revision's own cross-reference table does not give.
    revision.setAttemptRecovery(false);
    // The source ends at `end`, so updates appended later do not exist for this reading, even
    // where they redefine the signature's object.
    const std::shared_ptr<InputSource> source = inputSourceFor(QStringLiteral("signed revision"), file, end);
    QPDFObjectHandle signedValue;
    try {
        revision.processInputSource(source, doc.password().isEmpty() ? nullptr : doc.password().constData());
        signedValue = revision.getObjectByObjGen(value.getObjGen());
    } catch (const std::exception &e) {
        return broken(QStringLiteral("署名した版を読めません: %1").arg(QString::fromUtf8(e.what())));
    }
    // The dictionary as the signed bytes hold it, with its value exactly in the gap.
    const std::map<QPDFObjGen, QPDFXRefEntry> xref = revision.getXRefTable();
    const auto stored = xref.find(value.getObjGen());
    // Type 1 is an object stored at a byte offset of its own. One packed in an object stream has
    // none, so its layout stays the default one.
    const DictionaryLayout layout =
        stored != xref.end() && stored->second.getType() == 1 ? layoutAt(source, stored->second.getOffset()) : DictionaryLayout();
    QPDFObjectHandle signedRange = signedValue.isDictionary() ? signedValue.getKey("/ByteRange") : QPDFObjectHandle::newNull();
    bool sameRange = signedRange.isArray() && signedRange.getArrayNItems() == 4;
    for (int i = 0; sameRange && i < 4; ++i)
        sameRange = signedRange.getArrayItem(i).isInteger() && signedRange.getArrayItem(i).getIntValue() == r[i];
    // The signed dictionary must carry the same /ByteRange, and its /Contents must fill the gap
    // exactly: from 1000 to 9000 in the example above. A repeated key is refused because readers
    // may differ on which of the two counts.
    if (!layout.wellFormed || layout.repeatedKey || !sameRange || layout.contentsFrom != r[1] || layout.contentsTo != r[2])
        return broken(QStringLiteral("署名の値（/Contents）が署名した版の署名の辞書のものではありません"));

    claims(signedValue);
    QPDFObjectHandle build = signedValue.getKey("/Prop_Build");
    QPDFObjectHandle app = build.isDictionary() ? build.getKey("/App") : QPDFObjectHandle::newNull();
    check.ours = app.isDictionary() && app.getKey("/Name").isNameAndEquals("/SEALDAY");
    const ChangeRules rules = rulesOf(signedValue);
    check.certificationLevel = rules.certificationLevel;
    check.lockedFields = rules.lock == ChangeRules::Lock::All ? QStringList{QStringLiteral("（すべて）")} : rules.lockedFields;
    // Set only for a signature that got past the tests above; checkSignatures sorts by it. With
    // 9500 signed bytes in a file of 12000, 2500 came after.
    check.signedLength = end;
    check.bytesAfter = size - end;

    // `gap` is the hex string with its angle brackets, which mid() cuts off. The signed data is
    // read from the file through the two ranges in `r`, not from the parsed revision.
    const signing::Checked checked = signing::check(QByteArray::fromHex(gap.mid(1, gap.size() - 2)), RangesReader(file, r),
                                                    shared.trustedPem, check.signedAt, &shared.revocation);
    takeChecked(checked, check);
    // What changed since is worth telling only against a revision that the signature vouches for.
    if (!check.valid)
        return;
    try {
        check.changes = changesSince(revision, doc.qpdf(), shared.frames, rules, shared.digests,
                                     [&](int page, const QRectF &box) { return shared.probe(page, box); });
    } catch (const std::exception &e) {
        // A comparison that fails is entered as a change itself; an empty list would read as
        // nothing having changed.
        check.changes.push_back({SignatureChange::Kind::Other,
                                 QStringLiteral("署名の後の変更を確かめられません: %1").arg(QString::fromUtf8(e.what())), -1, {}, false, false});
    }
    // The comparison above saw qpdf's repaired reading of the later bytes, so their damage is
    // reported as well.
    if (doc.repaired() && check.bytesAfter > 0)
        check.changes.push_back({SignatureChange::Kind::Other, QStringLiteral("署名の後の部分は壊れていて、修復しないと読めません"), -1, {},
                                 false, false});
}

} // namespace

std::vector<SignatureCheck> checkSignatures(PdfDocument &opened, const VerifyOptions &options) {
    QpdfDocument &doc = held(opened);
    std::vector<SignatureCheck> checks;
    try {
        signing::RevocationSources sources = documentValidationData(doc.qpdf());
        sources.online = !options.offline;
        sources.userTrusted = signing::certificatesOfPem(options.trustedPem);
        sources.timeoutMs = options.revocationTimeoutMs;
        // `sources` is moved into the checker, so its settings must be complete before this line.
        Shared shared{doc, options.trustedPem, {}, {}, SignedPageProbe(doc), signing::RevocationChecker(std::move(sources))};
        for (int i = 0; i < doc.pageCount(); ++i)
            shared.frames.push_back(doc.page(i));
        QPDFAcroFormDocumentHelper form(doc.qpdf());
        std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(doc.qpdf()).getAllPages();
        std::map<QPDFObjGen, int> pageOf;
        for (size_t i = 0; i < pages.size(); ++i)
            pageOf[pages[i].getObjectHandle().getObjGen()] = int(i);
        for (QPDFFormFieldObjectHelper field : form.getFormFields()) {
            QPDFObjectHandle value = field.getValue();
            // A signature field nobody has signed has no dictionary as its value and gives no
            // result.
            if (field.getFieldType() != "/Sig" || !value.isDictionary())
                continue;
            SignatureCheck check;
            check.field = decodedFieldName(QString::fromStdString(field.getFullyQualifiedName()));
            QPDFObjectHandle pageRef = field.getObjectHandle().getKey("/P");
            // The page is known only when the field's own object has an indirect /P naming a page
            // of this document; otherwise check.page keeps its default.
            if (pageRef.isIndirect() && pageOf.count(pageRef.getObjGen()))
                check.page = pageOf[pageRef.getObjGen()];
            checkOne(shared, value, check);
            checks.push_back(check);
        }
    } catch (const PdfProblem &) {
        throw;
    } catch (const std::exception &e) {
        throw PdfProblem(PdfProblem::Kind::Unreadable,
                         QStringLiteral("PDF %1 の署名を読めません\n%2").arg(QFileInfo(doc.path()).fileName(), QString::fromUtf8(e.what())));
    }
    // In the order they were made.
    const auto made = [](const SignatureCheck &c) { return c.signedLength > 0 ? c.signedLength : std::numeric_limits<qint64>::max(); };
    // A longer signed range means a later signature, as each update adds to the file. Those
    // without a length go last, in the form's order: 9500, none, 4000 becomes 4000, 9500, none.
    std::stable_sort(checks.begin(), checks.end(), [&](const SignatureCheck &a, const SignatureCheck &b) { return made(a) < made(b); });
    return checks;
}

std::optional<CertificateSummary> certificateSummary(const QByteArray &bytes) {
    const std::optional<signing::CertificateFacts> facts = signing::certificateFacts(bytes);
    // Bytes that give no certificate facts yield nothing instead of an exception.
    if (!facts)
        return std::nullopt;
    return CertificateSummary{facts->subject, facts->issuer, facts->notAfter};
}

} // namespace pdfstamp
