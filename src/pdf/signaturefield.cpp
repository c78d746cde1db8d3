#include "stamper.h"

#include "pageitems.h"
#include "signatures.h"

#include "platform/product.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

namespace pdfstamp {

// A form that leaves its fields' appearances to the viewer
// (/NeedAppearances true, as LibreOffice writes it) has them all made
// anew by Poppler, which makes none for a signature field: the signed
// seal would vanish. When every widget brings its own appearance and
// nothing is signed yet, the update that signs says the appearances are
// there; else the flag stays and the answer is that the seal will not
// show in Poppler's viewers. Call after the signature's field is added.
bool Stamper::appearancesLeftToViewers(bool signedBefore) {
    QPDFObjectHandle form = m_q.getRoot().getKey("/AcroForm");
    QPDFObjectHandle flag = form.isDictionary() ? form.getKey("/NeedAppearances") : form;
    if (!flag.isBool() || !flag.getBoolValue())
        return false;
    if (signedBefore || !everyWidgetAppears())
        return true;
    // addToForm put the form (or the catalogue holding it) in the update.
    form.replaceKey("/NeedAppearances", QPDFObjectHandle::newBool(false));
    return false;
}

// The seal's annotation made a signed signature field: the seal is the
// widget's appearance, the value a PAdES signature (CAdES, detached)
// with its signer's name as the certificate has it and SEALDAY's mark,
// by which SEALDAY knows its own signatures.
void Stamper::makeSignatureField(QPDFObjectHandle annot, const std::string &contents, const std::string &created,
                                 const std::string &author) {
    annot.replaceKey("/Subtype", QPDFObjectHandle::newName("/Widget"));
    annot.replaceKey("/FT", QPDFObjectHandle::newName("/Sig"));
    annot.replaceKey("/F", QPDFObjectHandle::newInteger(4 | 128)); // printed, locked
    annot.replaceKey("/T", QPDFObjectHandle::newUnicodeString(newFieldName(QString::fromStdString(author)).toStdString()));
    annot.replaceKey("/TU", QPDFObjectHandle::newUnicodeString(contents));
    annot.removeKey("/Contents");
    annot.removeKey("/CreationDate");
    QPDFObjectHandle value = QPDFObjectHandle::newDictionary();
    value.replaceKey("/Type", QPDFObjectHandle::newName("/Sig"));
    value.replaceKey("/Filter", QPDFObjectHandle::newName("/Adobe.PPKLite"));
    value.replaceKey("/SubFilter", QPDFObjectHandle::newName("/ETSI.CAdES.detached"));
    value.replaceKey("/ByteRange", QPDFObjectHandle::parse(kByteRangePlaceholder));
    value.replaceKey("/Contents", QPDFObjectHandle::newString(std::string(kSignatureBytes, '\0')));
    value.replaceKey("/M", QPDFObjectHandle::newString(created));
    if (!m_signerName.empty())
        value.replaceKey("/Name", QPDFObjectHandle::newUnicodeString(m_signerName));
    QPDFObjectHandle app = QPDFObjectHandle::newDictionary();
    app.replaceKey("/Name", QPDFObjectHandle::newName("/" + platform::kProductName.toStdString()));
    app.replaceKey("/REx", QPDFObjectHandle::newString(platform::kVersion.toStdString()));
    QPDFObjectHandle build = QPDFObjectHandle::newDictionary();
    build.replaceKey("/App", app);
    value.replaceKey("/Prop_Build", build);
    m_signature = m_q.makeIndirectObject(value);
    annot.replaceKey("/V", m_signature);
}

// A name for a new signature field that says whose seal it is ("田中 花子",
// "田中 花子 2" on a second one), else "印影1", "印影2" …; a partial name,
// so without the separator '.'.
QString Stamper::newFieldName(QString author) {
    if (m_fieldNames.empty())
        for (const std::string &name : fieldNames(m_q)) {
            m_fieldNames.insert(QString::fromStdString(name));
            m_fieldNames.insert(decodedFieldName(QString::fromStdString(name)));
        }
    author = author.trimmed();
    author.replace(QLatin1Char('.'), QStringLiteral("・"));
    QString name = author.isEmpty() ? QStringLiteral("印影1") : author;
    for (int n = 2; m_fieldNames.count(name); ++n)
        name = author.isEmpty() ? QStringLiteral("印影%1").arg(n) : QStringLiteral("%1 %2").arg(author).arg(n);
    m_fieldNames.insert(name);
    return name;
}

// Every widget of the form's fields, and every widget on the pages, has
// its normal appearance.
bool Stamper::everyWidgetAppears() {
    const auto appears = [](QPDFObjectHandle widget) {
        QPDFObjectHandle ap = widget.getKey("/AP");
        QPDFObjectHandle normal = ap.isDictionary() ? ap.getKey("/N") : ap;
        if (normal.isStream())
            return true;
        if (!normal.isDictionary() || normal.getKeys().empty()) // a check box's states
            return false;
        for (const std::string &state : normal.getKeys())
            if (!normal.getKey(state).isStream())
                return false;
        return true;
    };
    std::set<QPDFObjGen> seen;
    std::vector<std::pair<QPDFObjectHandle, int>> nodes;
    QPDFObjectHandle form = m_q.getRoot().getKey("/AcroForm");
    QPDFObjectHandle fields = form.isDictionary() ? form.getKey("/Fields") : form;
    for (int i = 0, n = fields.isArray() ? fields.getArrayNItems() : 0; i < n; ++i)
        nodes.emplace_back(fields.getArrayItem(i), 0);
    for (QPDFPageObjectHelper page : QPDFPageDocumentHelper(m_q).getAllPages()) {
        QPDFObjectHandle annots = page.getObjectHandle().getKey("/Annots");
        for (int i = 0, n = annots.isArray() ? annots.getArrayNItems() : 0; i < n; ++i)
            nodes.emplace_back(annots.getArrayItem(i), 32); // no kids followed
    }
    while (!nodes.empty()) {
        auto [node, depth] = nodes.back();
        nodes.pop_back();
        if (!node.isDictionary() || (node.isIndirect() && !seen.insert(node.getObjGen()).second))
            continue;
        if (node.getKey("/Subtype").isNameAndEquals("/Widget") && !appears(node))
            return false;
        QPDFObjectHandle kids = node.getKey("/Kids");
        for (int i = 0, n = kids.isArray() && depth < 32 ? kids.getArrayNItems() : 0; i < n; ++i)
            nodes.emplace_back(kids.getArrayItem(i), depth + 1);
    }
    return true;
}

// A new field in the document's form, which says it holds signatures.
void Stamper::addToForm(QPDFObjectHandle field) {
    QPDFObjectHandle root = m_q.getRoot();
    QPDFObjectHandle form = root.getKey("/AcroForm");
    if (!form.isDictionary()) {
        form = QPDFObjectHandle::newDictionary();
        root.replaceKey("/AcroForm", form);
    }
    QPDFObjectHandle fields = form.getKey("/Fields");
    if (!fields.isArray()) {
        fields = QPDFObjectHandle::newArray();
        form.replaceKey("/Fields", fields);
    }
    fields.appendItem(field);
    form.replaceKey("/SigFlags", QPDFObjectHandle::newInteger(3)); // signatures; append only
    m_changed.push_back(form.isIndirect() ? form : root);
    if (fields.isIndirect())
        m_changed.push_back(fields);
}

} // namespace pdfstamp
