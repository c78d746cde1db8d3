#pragma once

#include <QByteArray>
#include <QList>

// A PDF of one page written by hand, for the fuzzer's seal and the
// benchmarks' large file: `stream` is the page's content when `drawn`, else
// an object no page uses (data only, never parsed).
inline QByteArray onePagePdf(const QByteArray &mediaBox, const QByteArray &stream, bool drawn) {
    QByteArray out = "%PDF-1.4\n";
    const QByteArray objects[] = {
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox " + mediaBox + (drawn ? " /Contents 4 0 R" : "") +
            " /Resources << >> >>",
        "<< /Length " + QByteArray::number(stream.size()) + " >>\nstream\n" + stream + "\nendstream"};
    QList<qsizetype> offsets;
    for (int i = 0; i < 4; ++i) {
        offsets << out.size();
        out += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = out.size();
    out += "xref\n0 5\n0000000000 65535 f\r\n";
    for (qsizetype offset : offsets)
        out += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n\r\n";
    out += "trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}
