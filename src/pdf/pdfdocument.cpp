#include "qpdfdocument.h"

#include "qpdfglue.h"

#include <QFile>
#include <QFileInfo>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <cmath>

namespace pdfstamp {

namespace {

constexpr double kMmPerPoint = 25.4 / 72;

QRectF boxOf(QPDFObjectHandle box) {
    if (!box.isRectangle())
        return {};
    const auto r = box.getArrayAsRectangle();
    // Boxes may name any two opposite corners.
    return QRectF(QPointF(std::min(r.llx, r.urx), std::min(r.lly, r.ury)),
                  QPointF(std::max(r.llx, r.urx), std::max(r.lly, r.ury)));
}

PageFrame frameOf(QPDFPageObjectHelper page) {
    PageFrame frame;
    const QRectF media = boxOf(page.getMediaBox());
    QRectF crop = boxOf(page.getCropBox()).intersected(media);
    frame.visibleBox = crop.isEmpty() ? media : crop;
    QPDFObjectHandle rotate = page.getAttribute("/Rotate", false);
    if (rotate.isInteger())
        frame.rotation = int(((rotate.getIntValue() % 360) + 360) % 360) / 90 * 90;
    QPDFObjectHandle unit = page.getObjectHandle().getKey("/UserUnit");
    if (unit.isNumber() && unit.getNumericValue() > 0 && std::isfinite(unit.getNumericValue()))
        frame.userUnit = unit.getNumericValue();
    QSizeF size = frame.visibleBox.size() * frame.userUnit * kMmPerPoint;
    frame.sizeMm = frame.rotation % 180 ? size.transposed() : size;
    return frame;
}

} // namespace

QPointF PageFrame::toPageSpace(QPointF mm) const {
    const QPointF d = mm / (userUnit * kMmPerPoint);
    const QRectF &b = visibleBox;
    switch (rotation) {
    case 90: return {b.left() + d.y(), b.top() + d.x()};
    case 180: return {b.right() - d.x(), b.top() + d.y()};
    case 270: return {b.right() - d.y(), b.bottom() - d.x()};
    default: return {b.left() + d.x(), b.bottom() - d.y()};
    }
}

std::unique_ptr<PdfDocument> PdfDocument::open(const QString &path, const QString &password) {
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::ReadOnly))
        throw PdfProblem{PdfProblem::Kind::Unreadable,
                         QStringLiteral("PDF %1 を開けません\n%2").arg(QFileInfo(path).fileName(), file->errorString())};
    return open(std::move(file), path, password);
}

std::unique_ptr<PdfDocument> PdfDocument::open(std::unique_ptr<QIODevice> device, const QString &path,
                                               const QString &password) {
    std::unique_ptr<QpdfDocument> doc(new QpdfDocument);
    doc->m_path = path;
    const QString shown = QFileInfo(path).fileName();
    doc->m_file = std::move(device);
    QIODevice &file = *doc->m_file;
    doc->m_fileSize = file.size();
    doc->m_qpdf = std::make_unique<QPDF>();
    QPDF &q = *doc->m_qpdf;
    q.setSuppressWarnings(true);
    try {
        const QByteArray pass = password.toUtf8();
        q.processInputSource(inputSourceFor(shown, file), pass.isEmpty() ? nullptr : pass.constData());
        for (QPDFPageObjectHelper &page : QPDFPageDocumentHelper(q).getAllPages())
            doc->m_pages.push_back(frameOf(page));
    } catch (const QPDFExc &e) {
        if (e.getErrorCode() == qpdf_e_password)
            throw PdfProblem{password.isEmpty() ? PdfProblem::Kind::PasswordNeeded : PdfProblem::Kind::WrongPassword,
                             password.isEmpty() ? QStringLiteral("PDF %1 はパスワードで保護されています").arg(shown)
                                                : QStringLiteral("PDF %1 のパスワードが違います").arg(shown)};
        throw PdfProblem{PdfProblem::Kind::Unreadable,
                         QStringLiteral("PDF %1 を読めません\n%2").arg(shown, QString::fromStdString(e.getMessageDetail()))};
    } catch (const std::exception &e) {
        throw PdfProblem{PdfProblem::Kind::Unreadable,
                         QStringLiteral("PDF %1 を読めません\n%2").arg(shown, QString::fromStdString(e.what()))};
    }
    if (doc->m_pages.empty())
        throw PdfProblem{PdfProblem::Kind::Unreadable, QStringLiteral("PDF %1 にはページがありません").arg(shown)};
    // Opened with the user's password, a file may forbid new annotations.
    if (q.isEncrypted() && !q.ownerPasswordMatched() && !q.allowModifyAnnotation())
        throw PdfProblem{PdfProblem::Kind::NotAllowed,
                         QStringLiteral("PDF %1 は注釈の追加が許可されていません（所有者のパスワードで開いてください）").arg(shown)};
    doc->m_repaired = q.anyWarnings();
    return doc;
}

QpdfDocument::~QpdfDocument() = default;

QPDF &QpdfDocument::addSource() {
    m_sources.push_back(std::make_unique<QPDF>());
    return *m_sources.back();
}

} // namespace pdfstamp
