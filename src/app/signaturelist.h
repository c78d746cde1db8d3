#pragma once

#include "signaturelistmodel.h"

#include <QWidget>

#include <vector>

class QPushButton;
class QTreeView;

// The document's signatures as checked, beside the pages: their model's
// rows in a tree, a change after a signature as its child. Under the list,
// 署名した版を表示 and 信頼する証明書….
class SignatureList : public QWidget {
    Q_OBJECT
public:
    using Column = SignatureListModel::Column;
    using enum SignatureListModel::Column;

    explicit SignatureList(QWidget *parent = nullptr);

    // The checks to show; a problem instead when they could not be made.
    void setChecks(std::vector<pdfstamp::SignatureCheck> checks);
    void setProblem(const QString &problem);
    // One row 確認中… while they are being checked.
    void setChecking();
    bool isEmpty() const;
    // 信頼する証明書 is offered only where the certificates can be kept.
    void setTrustOffered(bool offered);
    const std::vector<pdfstamp::SignatureCheck> &checks() const { return m_rows->checks(); }
    // The signature of the current row or of its change; -1 when none.
    int currentSignature() const;
    QTreeView *tree() const { return m_tree; }

signals:
    // A row or a change on a page was chosen: where to look (`boxMm` empty
    // when only the page is known).
    void placeChosen(int page, const QRectF &boxMm);
    void signedVersionRequested(int signature);
    void trustRequested();

private:
    // The signatures just set: their changes open under them, each across its row.
    void openChanges();
    void chosen(const QModelIndex &index);
    void updateButtons();

    SignatureListModel *m_rows = nullptr;
    QTreeView *m_tree = nullptr;
    QPushButton *m_signedVersion = nullptr;
    QPushButton *m_trust = nullptr;
};
