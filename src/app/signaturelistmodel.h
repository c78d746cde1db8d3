#pragma once

#include "pdf/pageitems.h"

#include <QAbstractItemModel>
#include <QBrush>
#include <QStringList>

#include <array>
#include <vector>

// The document's signatures as checked, two levels deep: one row a
// signature with what --verify says of it in short (its full lines in the
// tooltip), one child a change that came after it. Instead of signatures,
// one row that says why there are none to show (確認中…, （確かめられません）).
// Rows are taken as they are set.
class SignatureListModel : public QAbstractItemModel {
    Q_OBJECT
public:
    // The verdict first: what a user looks for, in a list narrower than its columns.
    enum Column { Verdict, Signer, SignedAt, TimeStamp, State, Kind, After, Maker, ColumnCount };

    explicit SignatureListModel(QObject *parent = nullptr);

    // The checks to show; one row of a notice instead, its words and their tooltip.
    void setChecks(std::vector<pdfstamp::SignatureCheck> checks);
    void setNotice(const QString &text, const QString &toolTip);
    const std::vector<pdfstamp::SignatureCheck> &checks() const { return m_checks; }

    // The signature a row stands for, itself or by its change; -1 for a notice.
    int signatureAt(const QModelIndex &index) const;
    // The change a child row is, -1 for a signature's own row.
    int changeAt(const QModelIndex &index) const;

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // The short forms of the columns, as --verify's words.
    static QString timeStampText(const pdfstamp::SignatureCheck &check);
    static QString stateText(const pdfstamp::SignatureCheck &check);
    static QString kindText(const pdfstamp::SignatureCheck &check);
    // The strongest of what came after: 変更なし, then signatures only,
    // 注釈の追加, フォームの値 (less than annotations: a certification that
    // allows annotations allows form filling too), それ以外の変更.
    static QString afterText(const pdfstamp::SignatureCheck &check);
    static QString verdictText(pdfstamp::SignatureCheck::Verdict verdict);

private:
    // A change's line, alone in its row: every column but the first is empty.
    struct ChangeRow {
        QString text;
        QBrush foreground; // Qt::NoBrush: the view's own colour
    };
    struct Row {
        QStringList cells; // a notice has its first only
        QString toolTip;   // every cell's
        std::array<QBrush, ColumnCount> foreground;
        std::vector<ChangeRow> changes;
        int signature = -1; // a notice's is -1
    };
    static Row rowFor(int signature, const pdfstamp::SignatureCheck &check);

    std::vector<pdfstamp::SignatureCheck> m_checks;
    std::vector<Row> m_rows;
};
