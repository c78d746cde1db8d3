#pragma once

#include "pdf/pageitems.h"

#include <QString>
#include <QStringList>

// What --verify and the PDF window say of a checked signature, in the same
// words: the window's columns are the short forms, its tooltips the lines.
namespace cli {

// 「なし」, 「使えません（…）」, 「信頼できない（…）」 or its time and authority.
QString timeStampWords(const pdfstamp::SignatureCheck &check);
// 「承認の署名」 or 「証明の署名（…）」 with what the certification allows.
QString kindWords(const pdfstamp::SignatureCheck &check);
// 「署名・時刻認証・検証情報の追加」, 「注釈の追加」, 「フォームの値」, 「それ以外の変更」.
QString changeHeading(pdfstamp::SignatureChange::Kind kind);
// A change in one line: its heading, its text, whether it lies over what
// was signed and whether the signature forbids it.
QString changeWords(const pdfstamp::SignatureChange &change);
// Only signatures, time stamps and validation data came after it, none
// over what it signed (true when nothing came).
bool onlySignaturesAfter(const pdfstamp::SignatureCheck &check);
// 「有効」, 「要確認」 or 「無効」.
QString verdictWords(pdfstamp::SignatureCheck::Verdict verdict);
// Why a signature needs a look or does not hold, in words 「、」 apart; empty when it holds.
QString verdictReasons(const pdfstamp::SignatureCheck &check);

// What --verify prints of the `number`th signature (from 1), line by line:
// 「署名 1: …」, then its indented lines down to 「  判定: …」.
QStringList signatureReport(int number, const pdfstamp::SignatureCheck &check);

} // namespace cli
