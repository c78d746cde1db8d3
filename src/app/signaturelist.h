#pragma once

#include "pdf/pageitems.h"

#include <QWidget>

#include <vector>

class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

// The document's signatures as checked, beside the pages: one row a
// signature with what --verify says of it in short (its full lines in the
// tooltip), one child a change that came after it. Under the list,
// 署名した版を表示 and 信頼する証明書….
class SignatureList : public QWidget {
    Q_OBJECT
public:
    // The verdict first: what a user looks for, in a list narrower than its columns.
    enum Column { Verdict, Signer, SignedAt, TimeStamp, State, Kind, After, Maker, ColumnCount };

    explicit SignatureList(QWidget *parent = nullptr);

    // The checks to show; a problem instead when they could not be made.
    void setChecks(std::vector<pdfstamp::SignatureCheck> checks);
    void setProblem(const QString &problem);
    // One row 確認中… while they are being checked.
    void setChecking();
    bool isEmpty() const;
    // 信頼する証明書 is offered only where the certificates can be kept.
    void setTrustOffered(bool offered);
    const std::vector<pdfstamp::SignatureCheck> &checks() const { return m_checks; }
    // The signature of the current row or of its change; -1 when none.
    int currentSignature() const;
    QTreeWidget *tree() const { return m_tree; }

    // The short forms of the columns, as --verify's words.
    static QString timeStampText(const pdfstamp::SignatureCheck &check);
    static QString stateText(const pdfstamp::SignatureCheck &check);
    static QString kindText(const pdfstamp::SignatureCheck &check);
    // The strongest of what came after: 変更なし, then signatures only,
    // 注釈の追加, フォームの値 (less than annotations: a certification that
    // allows annotations allows form filling too), それ以外の変更.
    static QString afterText(const pdfstamp::SignatureCheck &check);
    static QString verdictText(pdfstamp::SignatureCheck::Verdict verdict);

signals:
    // A row or a change on a page was chosen: where to look (`boxMm` empty
    // when only the page is known).
    void placeChosen(int page, const QRectF &boxMm);
    void signedVersionRequested(int signature);
    void trustRequested();

private:
    void fill();
    void chosen(QTreeWidgetItem *item);
    void updateButtons();

    std::vector<pdfstamp::SignatureCheck> m_checks;
    QTreeWidget *m_tree = nullptr;
    QPushButton *m_signedVersion = nullptr;
    QPushButton *m_trust = nullptr;
};
