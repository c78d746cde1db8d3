/*
 * Turns the document's placements into table rows of ready-made text. refresh() rebuilds all rows
 * through rowFor(), and data() then only looks up the stored strings, so a change in the document
 * or the end of a signature check shows up only after another refresh(). The document is held by
 * reference and must outlive the model.
 */
#include "stamplistmodel.h"

#include "pdfstampingdocument.h"
#include "pdfstampquestions.h"

#include "cli/signaturewords.h"

namespace {

// A signature in short, in --verify's words: its signer, its verdict and
// whether it holds and is trusted.
QString signatureShort(const pdfstamp::SignatureCheck &check) {
    // Validity is asked before trust: a broken signature is called broken even if its certificate
    // is trusted.
    return QStringLiteral("%1（%2・%3）")
        .arg(check.signer.isEmpty() ? QStringLiteral("（不明）") : check.signer, cli::verdictWords(check.verdict()),
             !check.valid ? QStringLiteral("壊れている") : check.trusted ? QStringLiteral("信頼できる") : QStringLiteral("信頼できない"));
}

} // namespace

StampListModel::StampListModel(const PdfStampingDocument &document, QObject *parent)
    : QAbstractTableModel(parent), m_document(document) {}

void StampListModel::refresh() {
    beginResetModel();
    m_rows.clear();
    // rowFor() only ever sets the flag to true, so it has to be cleared before the rows are made.
    m_signedSeals = false;
    for (size_t i = 0; i < m_document.allPlacements().size(); ++i)
        m_rows.push_back(rowFor(i, m_signedSeals));
    endResetModel();
}

// Cells are appended in the order of Column, and both branches must add exactly three between the
// page and the signature, or later cells slip into the wrong column. Pages count from 0 and are
// shown from 1.
StampListModel::Row StampListModel::rowFor(size_t placement, bool &signedSeal) const {
    const pdfstamp::Placement &p = m_document.allPlacements()[placement];
    const StampSource &source = m_document.sourceOf(p);
    Row row;
    row.cells << QString::number(p.page + 1);
    QString signature;
    if (source.kind == StampSource::Kind::New) {
        row.cells << m_document.author() << QStringLiteral("（未保存）") << QStringLiteral("新しい印影");
        row.contents = source.seal.contents;
    } else {
        // When it was made: a seal moved later keeps its day.
        const QDateTime made = source.stamp.created.isValid() ? source.stamp.created : source.stamp.date;
        row.cells << source.stamp.author << shownTime(made)
                  << (!source.stamp.ours             ? QStringLiteral("ほかのソフト")
                      : m_document.isMoved(p)        ? QStringLiteral("SEALDAY（移動・未保存）")
                                                     : QStringLiteral("SEALDAY"));
        row.contents = source.stamp.contents;
        if (!source.stamp.signatureField.isEmpty()) {
            signedSeal = true;
            // Asked first, so no result is looked up while a check is still running.
            if (m_document.isCheckingSignatures()) {
                signature = QStringLiteral("確認中…");
            } else if (const pdfstamp::SignatureCheck *check = m_document.signatureOf(source.stamp)) {
                signature = signatureShort(*check);
                // The number comes from the check's place in the vector, so signatureOf() must
                // return a pointer into signatures().checks: its first element gives 1.
                const int number = int(check - m_document.signatures().checks.data()) + 1;
                row.report = cli::signatureReport(number, *check).join(QLatin1Char('\n'));
            } else {
                signature = QStringLiteral("（確かめられません）");
            }
        }
    }
    row.cells << signature;
    return row;
}

int StampListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

int StampListModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant StampListModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || size_t(index.row()) >= m_rows.size() || index.column() >= ColumnCount)
        return {};
    const Row &row = m_rows[size_t(index.row())];
    if (role == Qt::DisplayRole)
        return row.cells.value(index.column());
    // A signature cell without a report, as while checking, falls back to the seal's contents.
    if (role == Qt::ToolTipRole)
        return index.column() == Signature && !row.report.isEmpty() ? row.report : row.contents;
    return {};
}

QVariant StampListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case Page: return QStringLiteral("ページ");
    case Author: return QStringLiteral("押した人");
    case Made: return QStringLiteral("日時");
    case Maker: return QStringLiteral("印影");
    case Signature: return QStringLiteral("署名");
    default: return {};
    }
}
