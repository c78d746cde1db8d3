#pragma once

#include <QByteArray>
#include <QList>

// A PDF written by hand from its objects, numbered from 1, the first the
// catalog: the bytes, the cross-reference table and the trailer.
inline QByteArray pdfOfObjects(const QList<QByteArray> &objects) {
    QByteArray out = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        offsets << out.size();
        out += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = out.size();
    const QByteArray size = QByteArray::number(objects.size() + 1);
    out += "xref\n0 " + size + "\n0000000000 65535 f\r\n";
    for (qsizetype offset : offsets)
        out += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n\r\n";
    out += "trailer\n<< /Size " + size + " /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

// A PDF of one page written by hand, for the fuzzer's seal and the
// benchmarks' large file: `stream` is the page's content when `drawn`, else
// an object no page uses (data only, never parsed).
inline QByteArray onePagePdf(const QByteArray &mediaBox, const QByteArray &stream, bool drawn) {
    return pdfOfObjects({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                         "<< /Type /Page /Parent 2 0 R /MediaBox " + mediaBox + (drawn ? " /Contents 4 0 R" : "") +
                             " /Resources << >> >>",
                         "<< /Length " + QByteArray::number(stream.size()) + " >>\nstream\n" + stream + "\nendstream"});
}
