#pragma once

// What revisions.cpp (objects by what they hold), revisionpages.cpp (the
// catalogue, the pages and their annotations) and revisionfields.cpp (the
// form's fields) share.
#include "revisions.h"

#include <QString>

#include <deque>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFFormFieldObjectHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

namespace pdfstamp::revision {

using Kind = SignatureChange::Kind;
using XRef = std::map<QPDFObjGen, QPDFXRefEntry>;

// A string's or a name's text; empty for anything else.
QString textOf(QPDFObjectHandle h);
// A field's keys (as opposed to its widget's).
extern const std::set<std::string> kFieldKeys;
// A field's fully qualified name, decoded.
QString fieldName(QPDFFormFieldObjectHelper field);
bool isSignatureDictionary(QPDFObjectHandle value);
bool isTimeStampOrValidation(QPDFObjectHandle value);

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

    std::vector<SignatureChange> run();

private:
    // ---- what is found
    void add(SignatureChange change);
    void other(const QString &text, int page = -1) { add({Kind::Other, text, page, {}, false, false}); }

    // ---- objects compared by what they hold
    void handled(QPDFObjectHandle a, QPDFObjectHandle b);
    bool storedAlike(QPDFObjGen og, int depth = 0) const;
    qint64 storedAt(const XRef &xref, QPDFObjGen og) const;
    bool same(QPDFObjectHandle a, QPDFObjectHandle b, const QString &where);
    bool sameContent(QPDFObjectHandle a, QPDFObjectHandle b, const QString &where, const std::set<std::string> &skip, int depth);
    bool sameKeys(QPDFObjectHandle a, QPDFObjectHandle b, const QString &where, const std::set<std::string> &skip, int depth);
    void drain();

    // ---- the catalogue
    void compareCatalog(QPDFObjectHandle a, QPDFObjectHandle b);
    void compareForm(QPDFObjectHandle a, QPDFObjectHandle b);
    void compareAddedOnly(QPDFObjectHandle a, QPDFObjectHandle b, const QString &where);

    // ---- pages and their annotations
    static std::vector<QPDFObjectHandle> annotsOf(QPDFObjectHandle page);
    void comparePage(int index, QPDFPageObjectHelper oldPage, QPDFPageObjectHelper newPage);
    QString annotationName(QPDFObjectHandle annot) const;
    static bool fieldIsSignature(QPDFObjectHandle annot);
    QRectF boxOf(int page, QPDFObjectHandle annot) const;
    static QString placeText(int page, const QRectF &box);
    void compareAnnots(int page, const std::vector<QPDFObjectHandle> &before, const std::vector<QPDFObjectHandle> &now);
    void compareAnnotation(int page, QPDFObjectHandle a, QPDFObjectHandle b);
    void addedAnnotation(int page, QPDFObjectHandle annot);
    bool reusesSignature(QPDFObjectHandle value, const QString &name);

    // ---- the form's fields
    void collectFields();
    void compareFields();
    void compareKids(const QString &name, QPDFObjectHandle a, QPDFObjectHandle b);
    static bool onlyMadeReadOnly(QPDFObjectHandle a, QPDFObjectHandle b);
    static QString valueText(QPDFObjectHandle value);

    // ---- the signature's own rules
    void judge();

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

} // namespace pdfstamp::revision
