/*
 * Turns signature checks into a two-level table: a top row per signature, and under it a row per
 * later change. setChecks() works out every text and colour once, so data() only looks them up;
 * setNotice() puts a single message row in their place. Both replace everything within a model
 * reset, which makes older indexes invalid. A child finds its signature through its internal id
 * alone, and index(), parent(), signatureAt() and data() must agree on that numbering.
 */
#include "signaturelistmodel.h"

#include "cli/signaturewords.h"

#include <QLocale>

#include <algorithm>

namespace {

using pdfstamp::SignatureChange;
using pdfstamp::SignatureCheck;

// Red says it does not hold; this says there is something to look at.
const QColor kBroken(Qt::red);
const QColor kLook(176, 96, 0);

// A child row's internal id is its signature's row plus one; a top row's is 0.
constexpr quintptr kTopRow = 0;

// Shown in local time, with the C locale so that the digits and layout don't follow the user's
// settings.
QString when(const QDateTime &t) {
    return t.isValid() ? QLocale::c().toString(t.toLocalTime(), QStringLiteral("yyyy-MM-dd HH:mm")) : QStringLiteral("なし");
}

// How far a kind of change goes: the column shows the farthest.
int reach(SignatureChange::Kind kind) {
    switch (kind) {
    case SignatureChange::Kind::Signature: return 0;
    case SignatureChange::Kind::FormValue: return 1;
    case SignatureChange::Kind::Annotation: return 2;
    // Leaves the switch for the highest rank, which a kind without a case of its own would get
    // too.
    case SignatureChange::Kind::Other: break;
    }
    return 3;
}

} // namespace

SignatureListModel::SignatureListModel(QObject *parent) : QAbstractItemModel(parent) {}

QString SignatureListModel::timeStampText(const SignatureCheck &c) {
    if (!c.hasTimeStamp)
        return QStringLiteral("なし");
    // A time stamp that does not hold is reported as such before its trust is looked at.
    if (!c.timeStampHolds)
        return QStringLiteral("使えません");
    if (!c.timeStampTrusted)
        return QStringLiteral("信頼できない");
    return when(c.timeStamp);
}

QString SignatureListModel::stateText(const SignatureCheck &c) {
    return !c.valid    ? QStringLiteral("壊れている")
           : c.trusted ? QStringLiteral("正しい・信頼できる")
                       : QStringLiteral("正しい・信頼できない");
}

QString SignatureListModel::kindText(const SignatureCheck &c) {
    // 「証明の署名（…）」 as 「証明（…）」, which the column's heading already says.
    QString words = cli::kindWords(c);
    // The three characters go and what surrounds them stays: 証明の署名（…） has them at 2 and becomes
    // 証明（…）. Words without them pass unchanged.
    if (const qsizetype at = words.indexOf(QStringLiteral("の署名")); at >= 0)
        words.remove(at, 3);
    return words;
}

QString SignatureListModel::afterText(const SignatureCheck &c) {
    // A broken signature gives nothing to compare later changes with, so this is asked before the
    // changes are.
    if (!c.valid)
        return QStringLiteral("―");
    if (c.changes.empty())
        return QStringLiteral("変更なし");
    if (cli::onlySignaturesAfter(c))
        return QStringLiteral("署名・時刻認証・検証情報の追加だけ");
    // The list is not empty here, so the result can be dereferenced. Kinds ranked 1, 2, 1 give the
    // middle one; among equals the first wins, which makes no difference as only its kind is used.
    const auto farthest = std::max_element(c.changes.begin(), c.changes.end(), [](const SignatureChange &a, const SignatureChange &b) {
        return reach(a.kind) < reach(b.kind);
    });
    return cli::changeHeading(farthest->kind);
}

QString SignatureListModel::verdictText(SignatureCheck::Verdict verdict) { return cli::verdictWords(verdict); }

void SignatureListModel::setChecks(std::vector<SignatureCheck> checks) {
    beginResetModel();
    m_checks = std::move(checks);
    m_rows.clear();
    m_rows.reserve(m_checks.size());
    // Row i is check i, which lets callers use a signature number as an index into the checks.
    for (size_t i = 0; i < m_checks.size(); ++i)
        m_rows.push_back(rowFor(int(i), m_checks[i]));
    endResetModel();
}

void SignatureListModel::setNotice(const QString &text, const QString &toolTip) {
    beginResetModel();
    m_checks.clear();
    m_rows.clear();
    Row notice;
    // Only the first column gets a cell; data() answers nothing for the others.
    notice.cells = QStringList{text};
    notice.toolTip = toolTip;
    m_rows.push_back(std::move(notice));
    endResetModel();
}

SignatureListModel::Row SignatureListModel::rowFor(int signature, const SignatureCheck &c) {
    Row row;
    row.signature = signature;
    const SignatureCheck::Verdict verdict = c.verdict();
    // The cells stand in the order of the columns, since data() picks them by column number; a new
    // column needs its cell at the same place.
    row.cells = QStringList{verdictText(verdict), c.signer.isEmpty() ? QStringLiteral("（不明）") : c.signer,
                            when(c.signedAt), timeStampText(c), stateText(c), kindText(c), afterText(c),
                            c.ours ? QStringLiteral("SEALDAY") : QStringLiteral("ほかのソフト")};
    // Signatures count from 0 in the code and from 1 in the report.
    row.toolTip = cli::signatureReport(signature + 1, c).join(QLatin1Char('\n'));
    if (!c.valid)
        row.foreground[State] = QBrush(kBroken);
    // Red when the time stamp does not hold, the milder colour when it holds but is not trusted.
    // No time stamp at all is not coloured.
    if (c.hasTimeStamp && (!c.timeStampHolds || !c.timeStampTrusted))
        row.foreground[TimeStamp] = QBrush(c.timeStampHolds ? kLook : kBroken);
    if (verdict != SignatureCheck::Verdict::Holds) {
        const QBrush brush(verdict == SignatureCheck::Verdict::Broken ? kBroken : kLook);
        row.foreground[Verdict] = brush;
        // The last column shares the verdict's colour only when more than signatures was added, so
        // a verdict that fails for another reason does not put the blame on the changes.
        if (!c.changes.empty() && !cli::onlySignaturesAfter(c))
            row.foreground[After] = brush;
    }
    if (!c.valid)
        return row; // what it covers cannot be compared: --verify lists nothing after it either
    for (const SignatureChange &change : c.changes) {
        ChangeRow child;
        child.text = cli::changeWords(change);
        if (change.page >= 0)
            child.text += QStringLiteral("（%1 ページ）").arg(change.page + 1);
        // Forbidden changes and unclassified ones are red whatever else is true of them. Of the
        // rest, only a signature that covers no content keeps the normal colour.
        if (change.forbidden || change.kind == SignatureChange::Kind::Other)
            child.foreground = QBrush(kBroken);
        else if (change.kind != SignatureChange::Kind::Signature || change.coversContent)
            child.foreground = QBrush(kLook);
        row.changes.push_back(std::move(child));
    }
    return row;
}

int SignatureListModel::signatureAt(const QModelIndex &index) const {
    if (!index.isValid() || index.model() != this)
        return -1;
    // A child's id is one more than its signature's row: id 3 belongs to row 2. The offset keeps
    // the first signature's children, id 1, apart from top rows, id 0.
    const size_t row = index.internalId() == kTopRow ? size_t(index.row()) : size_t(index.internalId() - 1);
    return row < m_rows.size() ? m_rows[row].signature : -1;
}

int SignatureListModel::changeAt(const QModelIndex &index) const {
    return index.isValid() && index.model() == this && index.internalId() != kTopRow ? index.row() : -1;
}

QModelIndex SignatureListModel::index(int row, int column, const QModelIndex &parent) const {
    // rowCount() is 0 for a change and for any column but the first, so no index can be made under
    // those.
    if (row < 0 || column < 0 || column >= ColumnCount || row >= rowCount(parent))
        return {};
    return createIndex(row, column, parent.isValid() ? quintptr(parent.row()) + 1 : kTopRow);
}

QModelIndex SignatureListModel::parent(const QModelIndex &child) const {
    if (!child.isValid() || child.internalId() == kTopRow)
        return {};
    // The parent is given in column 0, the one rowCount() accepts as having children.
    return createIndex(int(child.internalId() - 1), 0, kTopRow);
}

int SignatureListModel::rowCount(const QModelIndex &parent) const {
    if (!parent.isValid())
        return int(m_rows.size());
    // Changes hang from a signature's first column, and have none of their own.
    if (parent.internalId() != kTopRow || parent.column() != 0 || size_t(parent.row()) >= m_rows.size())
        return 0;
    return int(m_rows[size_t(parent.row())].changes.size());
}

// Changes report the full width too, though only their first column holds anything.
int SignatureListModel::columnCount(const QModelIndex &) const { return ColumnCount; }

QVariant SignatureListModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.column() >= ColumnCount)
        return {};
    const bool change = index.internalId() != kTopRow;
    const size_t at = change ? size_t(index.internalId() - 1) : size_t(index.row());
    if (at >= m_rows.size())
        return {};
    const Row &row = m_rows[at];
    // A brush that was never set becomes an empty value, so the view keeps its own text colour.
    const auto brush = [](const QBrush &b) { return b.style() == Qt::NoBrush ? QVariant() : QVariant(b); };
    if (change) {
        if (size_t(index.row()) >= row.changes.size() || index.column() != 0)
            return {};
        const ChangeRow &changed = row.changes[size_t(index.row())];
        switch (role) {
        case Qt::DisplayRole:
        case Qt::ToolTipRole: return changed.text;
        case Qt::ForegroundRole: return brush(changed.foreground);
        default: return {};
        }
    }
    // Reached by the notice row, which has fewer cells than there are columns.
    if (index.column() >= row.cells.size())
        return {};
    switch (role) {
    case Qt::DisplayRole: return row.cells[index.column()];
    case Qt::ToolTipRole: return row.toolTip;
    case Qt::ForegroundRole: return brush(row.foreground[size_t(index.column())]);
    default: return {};
    }
}

QVariant SignatureListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case Verdict: return QStringLiteral("判定");
    case Signer: return QStringLiteral("署名者");
    case SignedAt: return QStringLiteral("日時");
    case TimeStamp: return QStringLiteral("時刻認証");
    case State: return QStringLiteral("署名");
    case Kind: return QStringLiteral("種類");
    case After: return QStringLiteral("署名の後");
    case Maker: return QStringLiteral("印影");
    default: return {};
    }
}
