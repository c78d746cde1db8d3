/*
 * Compares the form fields of the signed revision with those of the document now and records the
 * differences through add and other. collectFields must run first: it indexes the fields of both
 * revisions by object number and generation, and compareFields pairs them by that key, not by
 * name. Fields already in m_listedFields are not reported again as additions, so that set must be
 * filled before compareFields runs.
 */
#include "revisioncomparison.h"
#include "qpdfdocument.h"

#include <QStringList>

#include <qpdf/QPDFAcroFormDocumentHelper.hh>

namespace pdfstamp::revision {

void Comparison::collectFields() {
    QPDFAcroFormDocumentHelper before(m_before), now(m_now);
    for (QPDFFormFieldObjectHelper field : before.getFormFields()) {
        QPDFObjectHandle h = field.getObjectHandle();
        // A direct object has no number to pair it by, so it stays out of the index.
        if (!h.isIndirect())
            continue;
        m_oldFields.emplace(h.getObjGen(), field);
        QPDFObjectHandle value = field.getValue();
        // Keyed by the value's object, so that a signature turning up in another field can be
        // traced to its owner. If two fields share one value, the first is kept.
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
    // Runs after the loop over the present fields because emplace does not overwrite: a widget
    // found in both revisions keeps its present field name, and only widgets no longer there get
    // the old one.
    for (auto &[og, field] : m_oldFields) {
        for (QPDFAnnotationObjectHelper widget : before.getAnnotationsForField(field))
            if (widget.getObjectHandle().isIndirect())
                m_fieldOfWidget.emplace(widget.getObjectHandle().getObjGen(), fieldName(field));
        const auto now = m_newFields.find(og);
        if (now == m_newFields.end())
            continue;
        handled(field.getObjectHandle(), now->second.getObjectHandle());
        // getValue includes an inherited /V, so a change made in a parent field marks this field's
        // old widgets as well.
        if (!sameContent(field.getValue(), now->second.getValue(), {}, {}, 0))
            for (QPDFAnnotationObjectHelper widget : before.getAnnotationsForField(field))
                if (widget.getObjectHandle().isIndirect())
                    m_redrawn.insert(widget.getObjectHandle().getObjGen());
    }
}

void Comparison::compareFields() {
    for (auto &[og, field] : m_oldFields) {
        const QString name = fieldName(field);
        const bool signature = field.getFieldType() == "/Sig";
        // A field rewritten under a new object number counts as removed here and can appear as
        // added in the second loop, even if its name is the same.
        const auto found = m_newFields.find(og);
        if (found == m_newFields.end()) {
            other(QStringLiteral("%1 %2 が消されています").arg(signature ? QStringLiteral("署名欄") : QStringLiteral("フォーム欄"), name));
            continue;
        }
        QPDFFormFieldObjectHelper now = found->second;
        QPDFObjectHandle a = field.getObjectHandle(), b = now.getObjectHandle();
        for (const std::string &key : kFieldKeys) {
            // These have their own handling: /V is judged below by the value held or inherited,
            // /Kids by compareKids, and /Parent only leads back up the tree.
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
            // Only the step from no value to a signature counts as signing. A signature replaced
            // or cleared, or an empty field given something else, goes to other.
            if (was.isNull() && isSignatureDictionary(is)) {
                if (!reusesSignature(is, QStringLiteral("署名欄 %1").arg(name)))
                    add({Kind::Signature, QStringLiteral("署名欄 %1 への署名").arg(name), -1, {}, false,
                         m_rules.certificationLevel == 1 && !isTimeStampOrValidation(is)});
            } else {
                other(QStringLiteral("署名欄 %1 の署名が差し替えられています").arg(name));
            }
            continue;
        }
        // Ordinary fields are also subject to locks, so the last value can be true at any
        // certification level.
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
            // Also reached by a new signature field that is still unsigned. Here every level above
            // 0 sets the last value, not just level 1 as for signatures.
            add({Kind::Annotation, QStringLiteral("フォーム欄 %1 の追加（ページに表示なし）").arg(name), -1, {}, false,
                 m_rules.certificationLevel > 0});
        }
    }
}

// Looks for losses only: with kids 5 and 6 before and 6 and 7 now, 5 is reported and 7 is not.
// Direct kids have no number to look up and are skipped.
void Comparison::compareKids(const QString &name, QPDFObjectHandle a, QPDFObjectHandle b) {
    std::set<QPDFObjGen> now;
    for (QPDFObjectHandle kid : b.isArray() ? b.getArrayAsVector() : std::vector<QPDFObjectHandle>{})
        if (kid.isIndirect())
            now.insert(kid.getObjGen());
    for (QPDFObjectHandle kid : a.isArray() ? a.getArrayAsVector() : std::vector<QPDFObjectHandle>{})
        if (kid.isIndirect() && !now.count(kid.getObjGen()))
            other(QStringLiteral("フォーム欄 %1 の表示が外されています").arg(name));
}

// Bit 1 of /Ff is ReadOnly, and a missing /Ff counts as 0. So 4096 to 4097 passes, while 4097 to
// 4096 or 0 to 3 does not. Two zeros give false as well, which is harmless: the caller then
// compares the keys as usual.
bool Comparison::onlyMadeReadOnly(QPDFObjectHandle a, QPDFObjectHandle b) {
    const long long was = a.isInteger() ? a.getIntValue() : 0, is = b.isInteger() ? b.getIntValue() : 0;
    return (was | 1) == is;
}

QString Comparison::valueText(QPDFObjectHandle value) {
    if (value.isNull())
        return QStringLiteral("（空）");
    if (value.isString() || value.isName())
        return QStringLiteral("「%1」").arg(textOf(value));
    if (value.isArray()) {
        QStringList items;
        // textOf is empty for items that are neither strings nor names, so such an item leaves an
        // empty place between the separators.
        for (QPDFObjectHandle item : value.getArrayAsVector())
            items << textOf(item);
        return QStringLiteral("「%1」").arg(items.join(QStringLiteral("、")));
    }
    // Other kinds are shown in PDF syntax; an indirect object appears as its reference, such as
    // "12 0 R", not its content.
    return QString::fromStdString(value.unparse());
}

} // namespace pdfstamp::revision
