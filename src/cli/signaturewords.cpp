/*
 * Puts the outcome of a signature check into Japanese phrases and report lines. The functions only
 * read the SignatureCheck or SignatureChange they are given and share no state, so they can be
 * called in any order. signatureReport builds the full listing from the shorter phrases. The
 * verdict itself comes from SignatureCheck::verdict(), while verdictReasons looks at the
 * individual fields again to explain it, so a change to the rules behind the verdict needs a
 * matching change there.
 */
#include "signaturewords.h"

#include <algorithm>

namespace cli {

using pdfstamp::SignatureChange;
using pdfstamp::SignatureCheck;

QString timeStampWords(const SignatureCheck &c) {
    // The tests run from worst to best: no time stamp, one that does not hold, one that holds
    // without trust. Only a stamp that passes all three has its time shown.
    if (!c.hasTimeStamp)
        return QStringLiteral("なし");
    // The authority carries its own trailing separator, so an empty name leaves no stray mark.
    // Authority A with problem P reads （A、P）, and without an authority （P）.
    const QString who = c.timeStampAuthority.isEmpty() ? QString() : c.timeStampAuthority + QStringLiteral("、");
    if (!c.timeStampHolds)
        return QStringLiteral("使えません（%1%2）").arg(who, c.timeStampProblem);
    if (!c.timeStampTrusted)
        return QStringLiteral("信頼できない（%1%2）").arg(who, c.timeStampProblem);
    return QStringLiteral("%1（%2信頼できる）").arg(c.timeStamp.toString(Qt::ISODate), who);
}

// 「有効（OCSP, …）」, 「失効（…）」, 「確認できない（…）」 or 「対象外（…）」.
static QString revocationWords(const SignatureCheck &c) {
    // Adds the detail in parentheses, or gives the bare word when there is none, so empty
    // parentheses are not shown.
    const auto with = [&](const QString &word) {
        return c.revocationDetail.isEmpty() ? word : QStringLiteral("%1（%2）").arg(word, c.revocationDetail);
    };
    switch (c.revocation) {
    case SignatureCheck::Revocation::Good: return with(QStringLiteral("有効"));
    // Both cases read the same here. Whether the revocation came before the signature is told
    // apart in verdictReasons, where it decides between a broken signature and one that needs a
    // look.
    case SignatureCheck::Revocation::RevokedBefore:
    case SignatureCheck::Revocation::RevokedAfter: return with(QStringLiteral("失効"));
    case SignatureCheck::Revocation::Anchor: return QStringLiteral("対象外（信頼する証明書そのもの）");
    case SignatureCheck::Revocation::Unpublished:
        return c.revocationDetail.isEmpty()
                   ? QStringLiteral("対象外（信頼する証明書の一覧にある発行者が失効情報を公開していません）")
                   : QStringLiteral("対象外（信頼する証明書の一覧にある発行者が %1 の失効情報を公開していません）").arg(c.revocationDetail);
    case SignatureCheck::Revocation::Unknown:
    // A check that failed to find out and one that was not made share the wording after the
    // switch.
    case SignatureCheck::Revocation::NotChecked: break;
    }
    return with(QStringLiteral("確認できない"));
}

QString kindWords(const SignatureCheck &c) {
    // Levels 1 to 3 are the certification permissions of PDF, from strictest to loosest. Any
    // number other than 0, 1 or 2 gets the loosest wording.
    switch (c.certificationLevel) {
    case 0: return QStringLiteral("承認の署名");
    case 1: return QStringLiteral("証明の署名（署名の後の変更を許さない）");
    case 2: return QStringLiteral("証明の署名（フォームの入力と署名だけを許す）");
    default: return QStringLiteral("証明の署名（フォームの入力・署名・注釈を許す）");
    }
}

QString changeHeading(SignatureChange::Kind kind) {
    switch (kind) {
    case SignatureChange::Kind::Signature: return QStringLiteral("署名・時刻認証・検証情報の追加");
    case SignatureChange::Kind::Annotation: return QStringLiteral("注釈の追加");
    case SignatureChange::Kind::FormValue: return QStringLiteral("フォームの値");
    case SignatureChange::Kind::Other: break;
    }
    return QStringLiteral("それ以外の変更");
}

QString changeWords(const SignatureChange &change) {
    // Both notes below can follow the same line, the overlap first and then the prohibition.
    QString line = QStringLiteral("%1: %2").arg(changeHeading(change.kind), change.text);
    if (change.coversContent)
        line += QStringLiteral("（署名された内容に重なっています）");
    if (change.forbidden)
        line += QStringLiteral("（この署名が許していない変更です）");
    return line;
}

bool onlySignaturesAfter(const SignatureCheck &c) {
    // A signature that lies over signed content fails the test as well, so its kind alone is not
    // enough.
    return std::all_of(c.changes.begin(), c.changes.end(), [](const SignatureChange &change) {
        return change.kind == SignatureChange::Kind::Signature && !change.coversContent;
    });
}

QString verdictWords(SignatureCheck::Verdict verdict) {
    switch (verdict) {
    case SignatureCheck::Verdict::Holds: return QStringLiteral("有効");
    case SignatureCheck::Verdict::NeedsLook: return QStringLiteral("要確認");
    case SignatureCheck::Verdict::Broken: break;
    }
    return QStringLiteral("無効");
}

QString verdictReasons(const SignatureCheck &c) {
    // The verdict picks which set of reasons is searched. For a broken signature only the breaking
    // causes are listed, and lesser doubts such as an untrusted signer are left out. Within a set
    // every cause that applies is added, so several can appear together.
    const SignatureCheck::Verdict verdict = c.verdict();
    if (verdict == SignatureCheck::Verdict::Holds)
        return {};
    // True when at least one change passes the test, so false for an empty list. The parameter is
    // generic because each lambda passed in has its own type.
    const auto any = [&](auto &&test) { return std::any_of(c.changes.begin(), c.changes.end(), test); };
    QStringList why;
    if (verdict == SignatureCheck::Verdict::Broken) {
        if (!c.valid)
            why << QStringLiteral("署名が壊れています");
        if (c.hasTimeStamp && !c.timeStampHolds)
            why << QStringLiteral("時刻認証が使えません");
        // MD5 is named among the breaking causes, while SHA-1 appears further down as a doubt
        // only.
        if (c.weakDigest == QLatin1String("MD5"))
            why << QStringLiteral("署名のハッシュ（MD5）は偽造できます");
        if (c.revocation == SignatureCheck::Revocation::RevokedBefore)
            why << QStringLiteral("証明書が署名の前に失効しています");
        if (any([](const SignatureChange &x) { return x.kind == SignatureChange::Kind::Other; }))
            why << QStringLiteral("署名した内容が変えられています");
        // This looks at the flag and not the kind, so a forbidden annotation is reported here, and
        // a forbidden change of kind Other gives both this reason and the one above.
        if (any([](const SignatureChange &x) { return x.forbidden; }))
            why << QStringLiteral("この署名が許していない変更があります");
        return why.join(QStringLiteral("、"));
    }
    if (!c.trusted)
        why << QStringLiteral("署名者を信頼できません");
    if (c.hasTimeStamp && !c.timeStampTrusted)
        why << QStringLiteral("時刻認証局を信頼できません");
    if (c.weakDigest == QLatin1String("SHA-1"))
        why << QStringLiteral("署名のハッシュ（SHA-1）が弱く、偽造のおそれがあります");
    // NotChecked adds no reason, although revocationWords uses the same word for it as for
    // Unknown.
    if (c.revocation == SignatureCheck::Revocation::Unknown)
        why << QStringLiteral("証明書の失効を確認できません");
    if (c.revocation == SignatureCheck::Revocation::RevokedAfter && verdict == SignatureCheck::Verdict::NeedsLook)
        why << QStringLiteral("証明書が失効していて、署名がその前だと時刻認証で確かめられません");
    if (any([](const SignatureChange &x) { return x.kind == SignatureChange::Kind::Annotation; }))
        why << QStringLiteral("注釈が加えられています");
    if (any([](const SignatureChange &x) { return x.kind == SignatureChange::Kind::FormValue; }))
        why << QStringLiteral("フォームの値が変わっています");
    if (any([](const SignatureChange &x) { return x.kind == SignatureChange::Kind::Signature && x.coversContent; }))
        why << QStringLiteral("署名された内容に重なる署名があります");
    return why.join(QStringLiteral("、"));
}

// The problem text serves two lines: it explains a broken signature when valid is false, and
// missing trust when valid is true. Trust, revocation and range show only a dash for a signature
// that is not valid.
QStringList signatureReport(int number, const SignatureCheck &c) {
    // The number is filled in first and the strings together in one call, so a percent sign in a
    // field name is not taken for a placeholder. Pages count from 0 and a negative one is left
    // out: number 1, field Sig1, page 0 gives 「署名 1: Sig1（1 ページ）」.
    QStringList lines{
        QStringLiteral("署名 %1: %2%3%4").arg(number).arg(c.field, c.page >= 0 ? QStringLiteral("（%1 ページ）").arg(c.page + 1) : QString(),
                                             c.ours ? QStringLiteral("、SEALDAY の印影") : QString()),
        QStringLiteral("  署名者: %1").arg(c.signer.isEmpty() ? QStringLiteral("（不明）") : c.signer),
        QStringLiteral("  日時: %1").arg(c.signedAt.isValid() ? c.signedAt.toString(Qt::ISODate) : QStringLiteral("（なし）")),
        QStringLiteral("  時刻認証: %1").arg(timeStampWords(c)),
        QStringLiteral("  形式: %1%2").arg(c.subFilter, c.weakDigest.isEmpty() ? QString() : QStringLiteral("（%1）").arg(c.weakDigest)),
        QStringLiteral("  種類: %1").arg(kindWords(c)),
        QStringLiteral("  署名: %1").arg(c.valid ? QStringLiteral("正しい") : QStringLiteral("壊れている（%1）").arg(c.problem)),
        QStringLiteral("  信頼: %1").arg(c.trusted ? QStringLiteral("信頼できる")
                                        : c.valid  ? QStringLiteral("信頼できない（%1）").arg(c.problem)
                                                   : QStringLiteral("―")),
        QStringLiteral("  失効確認: %1").arg(c.valid ? revocationWords(c) : QStringLiteral("―")),
        QStringLiteral("  範囲: %1").arg(!c.valid            ? QStringLiteral("―")
                                        : c.bytesAfter == 0 ? QStringLiteral("文書全体")
                                                            : QStringLiteral("この署名の後に %1 バイト書き足されています").arg(c.bytesAfter))};
    const SignatureCheck::Verdict verdict = c.verdict();
    // What came after it: one line for nothing or signatures only, else a
    // line a change. A signature that does not hold is never said to be
    // followed by no change.
    if (c.valid && c.changes.empty() && verdict != SignatureCheck::Verdict::Broken) {
        lines << QStringLiteral("  署名の後: 変更なし");
    } else if (c.valid && !c.changes.empty()) {
        // The changes are listed under either heading. For a signature that is not valid neither
        // branch runs, though verdictReasons may still mention its changes.
        lines << (onlySignaturesAfter(c) ? QStringLiteral("  署名の後: 署名・時刻認証・検証情報の追加だけ") : QStringLiteral("  署名の後:"));
        for (const SignatureChange &change : c.changes)
            lines << QStringLiteral("    ") + changeWords(change);
    }
    // May be empty, as it is for a signature that holds, and the parentheses are then dropped.
    const QString why = verdictReasons(c);
    return lines << QStringLiteral("  判定: %1%2").arg(verdictWords(verdict), why.isEmpty() ? QString() : QStringLiteral("（%1）").arg(why));
}

} // namespace cli
