#include "sealform.h"

#include "seal/geometry.h"
#include "platform/product.h"

#include <QTransform>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <cmath>
#include <cstdlib>

namespace pdfstamp {

namespace {

QPDFObjectHandle matrixOf(const QTransform &t) {
    QPDFObjectHandle m = QPDFObjectHandle::newArray();
    for (double v : {t.m11(), t.m12(), t.m21(), t.m22(), t.dx(), t.dy()})
        m.appendItem(QPDFObjectHandle::newReal(v, 6, true));
    return m;
}

// The seen page turned back: a page shown turned clockwise gets a seal
// turned the other way in its own space, so that it is seen upright.
QTransform turnedBack(int rotation) {
    const int c[] = {1, 0, -1, 0}, s[] = {0, 1, 0, -1};
    const int i = rotation / 90;
    return QTransform(c[i], s[i], -s[i], c[i], 0, 0);
}

} // namespace

std::string pdfDate(const QDateTime &when) {
    const int offset = when.offsetFromUtc() / 60;
    QString text = when.toString(QStringLiteral("'D:'yyyyMMddHHmmss"));
    if (offset == 0)
        text += QLatin1Char('Z');
    else
        text += QStringLiteral("%1%2'%3'")
                    .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                    .arg(std::abs(offset) / 60, 2, 10, QLatin1Char('0'))
                    .arg(std::abs(offset) % 60, 2, 10, QLatin1Char('0'));
    return text.toStdString();
}

// The PDF export cuts the picture's page to the seal's exact size (to a
// millionth of a point): that is the seal's size, and nothing else says it.
SealForm readSeal(QPDF &source, const SealStamp &stamp) {
    source.setSuppressWarnings(true);
    source.processMemoryFile("seal.pdf", stamp.sealPdf.constData(), size_t(stamp.sealPdf.size()));
    SealForm form;
    form.page = QPDFPageDocumentHelper(source).getAllPages().at(0);
    const auto box = form.page.getMediaBox().getArrayAsRectangle();
    form.side = box.urx - box.llx;
    const double height = box.ury - box.lly;
    if (!(form.side > 0) || std::abs(height - form.side) > 0.01)
        throw PdfProblem(PdfProblem::Kind::Unreadable,
                         QStringLiteral("印影の PDF（%1 × %2 pt）が印影の大きさの正方形ではありません").arg(form.side).arg(height));
    return form;
}

double SealForm::ringDiameterMm() const {
    return side / 72 * 25.4 * 2 * seal::kRingOuterRadius / seal::kPictureSize;
}

QPDFObjectHandle makeSealForm(QPDF &q, const SealForm &seal, int rotation) {
    QPDFPageObjectHelper page = seal.page;
    QPDFObjectHandle form = q.copyForeignObject(page.getFormXObjectForPage(false));
    QPDFObjectHandle box = QPDFObjectHandle::newArray();
    for (double v : {0.0, 0.0, seal.side, seal.side})
        box.appendItem(QPDFObjectHandle::newReal(v, 6, true));
    form.getDict().replaceKey("/BBox", box);
    // The page's drawing comes out decoded: compressed, a seal adds a few
    // kilobytes to the file, not tens.
    const auto drawing = form.getStreamData(qpdf_dl_generalized);
    const QByteArray zlib =
        qCompress(reinterpret_cast<const uchar *>(drawing->getBuffer()), qsizetype(drawing->getSize()), 9).mid(4);
    form.replaceStreamData(zlib.toStdString(), QPDFObjectHandle::newName("/FlateDecode"), QPDFObjectHandle::newNull());
    if (rotation)
        form.getDict().replaceKey("/Matrix", matrixOf(turnedBack(rotation)));
    // SEALDAY's own mark, in the page-piece dictionary that is there for
    // the data of the program that made the form: how SEALDAY knows its
    // stamps (any program can name a stamp "SEALDAY-…").
    const std::string now = pdfDate(QDateTime::currentDateTime());
    QPDFObjectHandle privateData = QPDFObjectHandle::newDictionary();
    privateData.replaceKey("/Version", QPDFObjectHandle::newString(platform::kVersion.toStdString()));
    QPDFObjectHandle ours = QPDFObjectHandle::newDictionary();
    ours.replaceKey("/LastModified", QPDFObjectHandle::newString(now));
    ours.replaceKey("/Private", privateData);
    QPDFObjectHandle pieces = QPDFObjectHandle::newDictionary();
    pieces.replaceKey("/" + platform::kProductName.toStdString(), ours);
    form.getDict().replaceKey("/PieceInfo", pieces);
    form.getDict().replaceKey("/LastModified", QPDFObjectHandle::newString(now));
    return form;
}

} // namespace pdfstamp
