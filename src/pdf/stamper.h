#pragma once

#include "qpdfdocument.h"
#include "sealform.h"
#include "stamping.h"

#include <QString>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <qpdf/QPDFPageObjectHelper.hh>

namespace pdfstamp {

// The seals going into one document's objects, page by page; then what the
// update must hold. Annotations and edits in stamper.cpp, seals drawn into
// the content in flattening.cpp, the signature's field in signaturefield.cpp.
class Stamper {
public:
    // `signerName` is the signing key's certificate's common name, when the update signs.
    Stamper(QpdfDocument &doc, const std::vector<SealStamp> &seals, const std::vector<QPDFPageObjectHelper> &pages,
            const QString &signerName);

    // Each seal as a stamp annotation beside the page's content.
    void annotate(QPDFPageObjectHelper page, const PageFrame &frame, const std::vector<Placement> &onPage);
    // Each seal drawn into the page's content.
    void flatten(QPDFPageObjectHelper page, const PageFrame &frame, const std::vector<Placement> &onPage);
    // Moves a seal of SEALDAY's already on the document, or takes it out of
    // its page's annotations.
    void change(std::vector<QPDFPageObjectHelper> &pages, const QpdfDocument &doc, const StampEdit &edit);

    // The signature's value, with the places its byte range and its CMS are
    // written into once the update's bytes are known; nothing when the
    // update signs nothing.
    QPDFObjectHandle signature() const { return m_signature; }
    // True when the form leaves its appearances to viewers and the signed
    // seal will not show in Poppler's (see signaturefield.cpp). Call after
    // the signature's field is added.
    bool appearancesLeftToViewers(bool signedBefore);

    // The ring's diameter of seal `index` (valid), as its picture's size says it.
    double ringDiameterMm(int index) const { return m_seals.at(size_t(index)).form.ringDiameterMm(); }

    // The objects the update holds: those changed, then every new one they reach.
    std::vector<QPDFObjectHandle> objectsToWrite() const;

private:
    void makeSignatureField(QPDFObjectHandle annot, const std::string &contents, const std::string &created,
                            const std::string &author);
    QString newFieldName(QString author);
    bool everyWidgetAppears();
    void addToForm(QPDFObjectHandle field);
    QPDFObjectHandle annotsToChange(QPDFObjectHandle pageObject);
    void moveTo(QPDFObjectHandle annot, const PageFrame &from, const Placement &to, const PageFrame &frame,
                QPDFPageObjectHelper toPage, bool otherPage);
    QPDFObjectHandle formFor(int sealIndex, int rotation);

    struct Seal {
        SealForm form;
        std::string contents, created, author;
        bool signed_ = false;
    };

    QPDF &m_q;
    int m_oldHighest;
    std::string m_signerName;
    std::vector<Seal> m_seals;
    std::map<std::pair<int, int>, QPDFObjectHandle> m_forms; // (seal, page turn)
    std::vector<QPDFObjectHandle> m_changed, m_roots;
    std::map<QPDFObjGen, int> m_annotsUsers;
    std::map<QPDFObjGen, QPDFObjectHandle> m_annotsOf; // each changed page's array
    QPDFObjectHandle m_signature;
    std::set<QString> m_fieldNames; // as the file spells them and decoded
};

} // namespace pdfstamp
