#pragma once

#include "stamping.h"

#include <QDateTime>

#include <string>

#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

class QPDF;

namespace pdfstamp {

// A time as PDF dates write it: "D:20261216093000+09'00'".
std::string pdfDate(const QDateTime &when);

// The seal's picture as a form drawing the seal in `side` points from (0, 0).
struct SealForm {
    QPDFPageObjectHelper page{QPDFObjectHandle::newNull()};
    double side = 0;
    // The ring's diameter on paper that a picture of this side holds.
    double ringDiameterMm() const;
};

// The seal's picture read into `source`, a document of its own: its page is
// the seal's size. Throws PdfProblem when it has no square page.
SealForm readSeal(QPDF &source, const SealStamp &stamp);

// The seal as a form XObject of `q`, seen upright on a page turned by
// `rotation`, compressed, with SEALDAY's mark.
QPDFObjectHandle makeSealForm(QPDF &q, const SealForm &seal, int rotation);

} // namespace pdfstamp
