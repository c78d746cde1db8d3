#pragma once

#include <QAbstractTableModel>
#include <QStringList>

#include <vector>

class PdfStampingDocument;

// Every seal on the document's pages, the document's and the new, one row
// a placement in the document's order: its page, who stamped it, when it
// was made, whose program made it, and, for a signed seal, its signature
// in --verify's words (their full lines in the tooltip; the seal's words
// in the other cells'). Rows are taken as the document is at refresh().
class StampListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Page, Author, Made, Maker, Signature, ColumnCount };

    explicit StampListModel(const PdfStampingDocument &document, QObject *parent = nullptr);

    // The rows as the document is now.
    void refresh();
    // Whether a seal listed is a signature: its column is worth showing.
    bool hasSignedSeals() const { return m_signedSeals; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    struct Row {
        QStringList cells;
        QString contents; // what the seal says: every cell's tooltip but a signature's
        QString report;   // the signature's lines, for its cell
    };
    Row rowFor(size_t placement, bool &signedSeal) const;

    const PdfStampingDocument &m_document;
    std::vector<Row> m_rows;
    bool m_signedSeals = false;
};
