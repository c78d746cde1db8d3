// The signature list's words, the trusted certificates' settings and the
// 信頼する証明書 dialog, without a PDF: checks and certificates made here.
#include "app/signaturelist.h"
#include "app/trustdialog.h"
#include "cli/trust.h"
#include "platform/inisettings.h"
#include "testsupport.h"
#include "treerows.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QPushButton>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>

#include <deque>

using pdfstamp::SignatureChange;
using pdfstamp::SignatureCheck;

namespace {

// Two certificates made once with `openssl req -x509 -newkey ec` (their keys
// thrown away): only their bytes matter here.
const char kFirstPem[] = "-----BEGIN CERTIFICATE-----\n"
                         "MIIBkDCCATegAwIBAgIUSIM9QtpfQfFKhuXUQARXOlMMhhgwCgYIKoZIzj0EAwIw\n"
                         "HTEbMBkGA1UEAwwSU0VBTERBWSBUcnVzdCBUZXN0MCAXDTI3MDEwMzAyMDgwNFoY\n"
                         "DzIxMjYxMjEwMDIwODA0WjAdMRswGQYDVQQDDBJTRUFMREFZIFRydXN0IFRlc3Qw\n"
                         "WTATBgcqhkjOPQIBBggqhkjOPQMBBwNCAATk2k5U6S6fuJVOqh8ewevn/qKFzMha\n"
                         "ph2fkpGCyNtcNlR8i7WumCWt8+GUbkW9aFJzH7TMAVmUkNZJNFAJiMdro1MwUTAd\n"
                         "BgNVHQ4EFgQUFUqQQukDic94VmVIJ32CvXQ0I70wHwYDVR0jBBgwFoAUFUqQQukD\n"
                         "ic94VmVIJ32CvXQ0I70wDwYDVR0TAQH/BAUwAwEB/zAKBggqhkjOPQQDAgNHADBE\n"
                         "AiBQ6mz3+VKRQFkxXgPN4bqE7IDwsBjsirP81paK62N12wIgPMDEuf4UNM5zxUN0\n"
                         "A3USv2eYMUA5FRBOz+xdnqTq1jY=\n"
                         "-----END CERTIFICATE-----\n";
const char kSecondPem[] = "-----BEGIN CERTIFICATE-----\n"
                          "MIIBlTCCATugAwIBAgIUPUsozjbYrrBhUVfgTFHCvWO7JJIwCgYIKoZIzj0EAwIw\n"
                          "HzEdMBsGA1UEAwwUU0VBTERBWSBUcnVzdCBUZXN0IDIwIBcNMjcwMTAzMDIwODA0\n"
                          "WhgPMjEyNjEyMTAwMjA4MDRaMB8xHTAbBgNVBAMMFFNFQUxEQVkgVHJ1c3QgVGVz\n"
                          "dCAyMFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEUeWJkfNTEaIbeiPubXrmuHgZ\n"
                          "IOlsXmQKVQurknxsYdl4X9nSs2TH0bF7WisUaOIV+QoxR5LDl7V93LoeeEBSVKNT\n"
                          "MFEwHQYDVR0OBBYEFGgt+lJv7KLAExS0eWdYg9VN6YvKMB8GA1UdIwQYMBaAFGgt\n"
                          "+lJv7KLAExS0eWdYg9VN6YvKMA8GA1UdEwEB/wQFMAMBAf8wCgYIKoZIzj0EAwID\n"
                          "SAAwRQIhAL1HoN1kivCllsGjU+mKIPYr4HSNNrCUAQEU8VbDCjw4AiAo1HsfIJrt\n"
                          "8fXb+cX44MOwWmoTof1EnW5Ieon+09wybg==\n"
                          "-----END CERTIFICATE-----\n";

QByteArray derOf(const char *pem) {
    QByteArray body = pem;
    body.replace("-----BEGIN CERTIFICATE-----", "").replace("-----END CERTIFICATE-----", "").replace("\n", "");
    return QByteArray::fromBase64(body);
}

SignatureChange change(SignatureChange::Kind kind, const QString &text, int page = -1, bool covers = false,
                       bool forbidden = false) {
    SignatureChange c;
    c.kind = kind;
    c.text = text;
    c.page = page;
    c.coversContent = covers;
    c.forbidden = forbidden;
    return c;
}

// A signature that holds: valid, trusted, nothing after it.
SignatureCheck holding() {
    SignatureCheck c;
    c.field = QStringLiteral("課長");
    c.page = 0;
    c.signer = QStringLiteral("CN=佐藤 一郎");
    c.signedAt = QDateTime(QDate(2026, 12, 16), QTime(9, 30), Qt::UTC);
    c.subFilter = QStringLiteral("/ETSI.CAdES.detached");
    c.valid = c.trusted = true;
    c.ours = true;
    c.signedLength = 1000;
    return c;
}

// The signature list's rows as the tests read them, from its view's model:
// a signature, or one of its changes.
TreeRows rowsOf(const SignatureList &list) { return TreeRows(list.tree()); }

} // namespace

// Each column in the words --verify uses; the after column the farthest change.
TEST(SignatureList, ColumnsSayWhatVerifySays) {
    using K = SignatureChange::Kind;
    struct Case {
        const char *name;
        std::function<void(SignatureCheck &)> make;
        QString timeStamp, state, kind, after, verdict;
    };
    const Case cases[] = {
        {"holds", [](SignatureCheck &) {}, "なし", "正しい・信頼できる", "承認", "変更なし", "有効"},
        {"untrusted", [](SignatureCheck &c) { c.trusted = false; }, "なし", "正しい・信頼できない", "承認", "変更なし", "要確認"},
        {"broken", [](SignatureCheck &c) { c.valid = c.trusted = false; c.changes = {change(K::Other, "x")}; },
         "なし", "壊れている", "承認", "―", "無効"},
        {"signatures after", [](SignatureCheck &c) { c.changes = {change(K::Signature, "署名 部長 の追加")}; },
         "なし", "正しい・信頼できる", "承認", "署名・時刻認証・検証情報の追加だけ", "有効"},
        {"a signature over the content", [](SignatureCheck &c) { c.changes = {change(K::Signature, "署名", 0, true)}; },
         "なし", "正しい・信頼できる", "承認", "署名・時刻認証・検証情報の追加", "要確認"},
        {"annotation beats form value",
         [](SignatureCheck &c) { c.changes = {change(K::FormValue, "欄"), change(K::Annotation, "注釈"), change(K::Signature, "署名")}; },
         "なし", "正しい・信頼できる", "承認", "注釈の追加", "要確認"},
        {"form value", [](SignatureCheck &c) { c.changes = {change(K::Signature, "署名"), change(K::FormValue, "欄")}; },
         "なし", "正しい・信頼できる", "承認", "フォームの値", "要確認"},
        {"other beats all", [](SignatureCheck &c) { c.changes = {change(K::Annotation, "注釈"), change(K::Other, "ページ")}; },
         "なし", "正しい・信頼できる", "承認", "それ以外の変更", "無効"},
        {"certification allows nothing", [](SignatureCheck &c) { c.certificationLevel = 1; },
         "なし", "正しい・信頼できる", "証明（署名の後の変更を許さない）", "変更なし", "有効"},
        {"certification allows forms", [](SignatureCheck &c) { c.certificationLevel = 2; },
         "なし", "正しい・信頼できる", "証明（フォームの入力と署名だけを許す）", "変更なし", "有効"},
        {"certification allows annotations", [](SignatureCheck &c) { c.certificationLevel = 3; },
         "なし", "正しい・信頼できる", "証明（フォームの入力・署名・注釈を許す）", "変更なし", "有効"},
        {"time stamp holds and is trusted",
         [](SignatureCheck &c) {
             c.hasTimeStamp = c.timeStampHolds = c.timeStampTrusted = true;
             c.timeStamp = QDateTime(QDate(2026, 12, 16), QTime(9, 31), Qt::UTC);
         },
         QLocale::c().toString(QDateTime(QDate(2026, 12, 16), QTime(9, 31), Qt::UTC).toLocalTime(), "yyyy-MM-dd HH:mm"),
         "正しい・信頼できる", "承認", "変更なし", "有効"},
        {"time stamp untrusted", [](SignatureCheck &c) { c.hasTimeStamp = c.timeStampHolds = true; },
         "信頼できない", "正しい・信頼できる", "承認", "変更なし", "要確認"},
        {"time stamp does not hold", [](SignatureCheck &c) { c.hasTimeStamp = true; },
         "使えません", "正しい・信頼できる", "承認", "変更なし", "無効"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SignatureCheck check = holding();
        c.make(check);
        SignatureList list;
        list.setChecks({check});
        ASSERT_EQ(rowsOf(list)->topLevelItemCount(), 1);
        const auto row = rowsOf(list)->topLevelItem(0);
        EXPECT_EQ(row->text(SignatureList::Signer), QStringLiteral("CN=佐藤 一郎"));
        EXPECT_EQ(row->text(SignatureList::TimeStamp), c.timeStamp);
        EXPECT_EQ(row->text(SignatureList::State), c.state);
        EXPECT_EQ(row->text(SignatureList::Kind), c.kind);
        EXPECT_EQ(row->text(SignatureList::After), c.after);
        EXPECT_EQ(row->text(SignatureList::Verdict), c.verdict);
        EXPECT_EQ(row->text(SignatureList::Maker), QStringLiteral("SEALDAY"));
        // The verdict's colour: red when it does not hold, another when there is something to look at.
        const QColor colour = row->foreground(SignatureList::Verdict).color();
        if (c.verdict == QStringLiteral("無効"))
            EXPECT_EQ(colour, QColor(Qt::red));
        else if (c.verdict == QStringLiteral("要確認"))
            EXPECT_TRUE(colour != QColor(Qt::red) && row->foreground(SignatureList::Verdict).style() != Qt::NoBrush);
        else
            EXPECT_EQ(row->foreground(SignatureList::Verdict).style(), Qt::NoBrush);
        // --verify's lines in full, as the tooltip.
        EXPECT_TRUE(row->toolTip(SignatureList::Verdict).startsWith(QStringLiteral("署名 1: 課長（1 ページ）、SEALDAY の印影\n")))
            << row->toolTip(SignatureList::Verdict).toStdString();
        EXPECT_TRUE(row->toolTip(SignatureList::State).contains(QStringLiteral("  判定: ") + c.verdict))
            << row->toolTip(SignatureList::State).toStdString();
        // A change a line, unless the signature itself is broken.
        EXPECT_EQ(row->childCount(), check.valid ? int(check.changes.size()) : 0);
    }
}

// The changes under their signature: their words, page and what is wrong
// with them; choosing one with a page says where to look.
TEST(SignatureList, ChangesAreChildrenThatSayWhereTheyAre) {
    SignatureCheck check = holding();
    check.certificationLevel = 2;
    check.problem = QStringLiteral("証明書の発行者が信頼されていません");
    check.trusted = false;
    SignatureChange over = change(SignatureChange::Kind::Annotation, QStringLiteral("田中 の印影の追加"), 1, true, true);
    over.boxMm = QRectF(20, 30, 18, 18);
    check.changes = {change(SignatureChange::Kind::FormValue, QStringLiteral("欄 備考 の値"), -1), over};
    SignatureCheck other = holding();
    other.ours = false;
    other.signedLength = 0;
    SignatureList list;
    list.setChecks({check, other});
    ASSERT_EQ(rowsOf(list)->topLevelItemCount(), 2);
    const auto row = rowsOf(list)->topLevelItem(0);
    ASSERT_EQ(row->childCount(), 2);
    EXPECT_TRUE(row->isExpanded());
    EXPECT_EQ(row->child(0)->text(0), QStringLiteral("フォームの値: 欄 備考 の値"));
    EXPECT_EQ(row->child(1)->text(0), QStringLiteral("注釈の追加: 田中 の印影の追加（署名された内容に重なっています）"
                                                     "（この署名が許していない変更です）（2 ページ）"));
    EXPECT_EQ(row->child(1)->foreground(0).color(), QColor(Qt::red)) << "forbidden";
    EXPECT_TRUE(row->toolTip(0).contains(QStringLiteral("信頼: 信頼できない（証明書の発行者が信頼されていません）")))
        << row->toolTip(0).toStdString();
    EXPECT_EQ(rowsOf(list)->topLevelItem(1)->text(SignatureList::Maker), QStringLiteral("ほかのソフト"));

    std::vector<std::pair<int, QRectF>> chosen;
    QObject::connect(&list, &SignatureList::placeChosen, [&](int page, const QRectF &box) { chosen.emplace_back(page, box); });
    auto *signedVersion = list.findChild<QPushButton *>("signedVersionButton");
    EXPECT_FALSE(signedVersion->isEnabled()) << "nothing chosen";
    rowsOf(list)->setCurrentItem(row->child(0));
    EXPECT_TRUE(chosen.empty()) << "the document as a whole";
    EXPECT_TRUE(signedVersion->isEnabled()) << "a change stands for its signature";
    rowsOf(list)->setCurrentItem(row->child(1));
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen[0], std::pair(1, over.boxMm));
    rowsOf(list)->setCurrentItem(rowsOf(list)->topLevelItem(1));
    ASSERT_EQ(chosen.size(), 2u);
    EXPECT_EQ(chosen[1], std::pair(0, QRectF())) << "the signature's own page";
    EXPECT_FALSE(signedVersion->isEnabled()) << "no signed revision known";

    std::vector<int> asked;
    QObject::connect(&list, &SignatureList::signedVersionRequested, [&](int signature) { asked.push_back(signature); });
    rowsOf(list)->setCurrentItem(row);
    QTest::mouseClick(signedVersion, Qt::LeftButton);
    EXPECT_EQ(asked, std::vector<int>{0});
}

// What a file gives: its certificates as PEM, never a key beside them.
TEST(TrustedCertificates, CertificatesInFiles) {
    const QByteArray key = "-----BEGIN PRIVATE KEY-----\nMIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQg\n-----END PRIVATE KEY-----\n";
    const struct {
        const char *name;
        QByteArray bytes;
        QStringList names;
        QList<QByteArray> pems;
    } cases[] = {
        {"ca.pem", kFirstPem, {"ca.pem"}, {kFirstPem}},
        {"with-key.pem", key + kFirstPem, {"with-key.pem"}, {kFirstPem}},
        {"crlf.pem", QByteArray(kFirstPem).replace("\n", "\r\n"), {"crlf.pem"}, {kFirstPem}},
        {"bundle.pem", QByteArray("subject=CN = SEALDAY Trust Test\nissuer=CN = x\n") + kFirstPem + "subject=CN = Second\n" + kSecondPem,
         {"CN = SEALDAY Trust Test", "CN = Second"}, {kFirstPem, kSecondPem}},
        {"two.crt", QByteArray(kFirstPem) + kSecondPem, {"two.crt（1 番目）", "two.crt（2 番目）"}, {kFirstPem, kSecondPem}},
        {"ca.cer", derOf(kFirstPem), {"ca.cer"}, {kFirstPem}},
        {"key.pem", key, {}, {}},
        {"key.der", QByteArray::fromHex("3003020100"), {}, {}},     // a SEQUENCE that starts with an INTEGER, as keys and PKCS#12
        {"request.der", QByteArray::fromHex("30053003020100"), {}, {}}, // a signed part without the version field
        {"text.cer", "0 is not a certificate\n", {}, {}},
        {"cut.der", derOf(kFirstPem).chopped(1), {}, {}},
        {"bad-base64.pem", QByteArray(kFirstPem).replace("MIIB", "M!IB"), {}, {}},
        {"empty.pem", {}, {}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = cli::certificatesInFile(c.bytes, QStringLiteral("/keys/") + c.name);
        ASSERT_EQ(found.size(), size_t(c.pems.size()));
        for (size_t i = 0; i < found.size(); ++i) {
            EXPECT_EQ(found[i].name, c.names[qsizetype(i)]);
            EXPECT_EQ(found[i].pem, QString::fromLatin1(c.pems[qsizetype(i)]));
        }
    }
}

// Kept in the settings' own section beside the window's values, read back
// as written; a certificate removed leaves no text behind, and what does
// not read as a certificate is left out.
TEST(TrustedCertificates, SettingsRoundTrip) {
    TestFolder folder;
    const QString path = folder.path("SEALDAY.ini");
    folder.write("SEALDAY.ini", "[Locate]\nTop=120\nLeft=-3000\n; a comment kept\n[Pdf]\nSignKey=/keys/me.p12\n");
    platform::IniSettingsStore store(path);
    const std::vector<cli::TrustedCertificate> two{{"会社の認証局", kFirstPem}, {"b.pem", kSecondPem}};
    cli::writeTrustedCertificates(store, two);
    EXPECT_EQ(cli::readTrustedCertificates(store), two);
    EXPECT_EQ(cli::trustedPem(two), QByteArray(kFirstPem) + kSecondPem);
    const QString text = QString::fromUtf8(folder.content("SEALDAY.ini"));
    EXPECT_TRUE(text.startsWith(QStringLiteral("[Locate]\nTop=120\nLeft=-3000\n; a comment kept\n[Pdf]\nSignKey=/keys/me.p12\n\n[Trust]\n")))
        << text.toStdString();

    cli::writeTrustedCertificates(store, {two[1]});
    EXPECT_EQ(cli::readTrustedCertificates(store), std::vector{two[1]});
    EXPECT_FALSE(folder.content("SEALDAY.ini").contains("MIIBkDCCAT")) << "the first one's text is gone";
    EXPECT_FALSE(folder.content("SEALDAY.ini").contains("会社の認証局"));
    store.open();
    EXPECT_EQ(store.readInteger("Locate", "Left", 0), -3000);
    EXPECT_EQ(store.readString("Pdf", "SignKey", {}), QStringLiteral("/keys/me.p12"));
    store.close();

    // Hand-edited: a count too large, a typed value, text that is no certificate, one twice.
    folder.write("SEALDAY.ini", QByteArray("[Trust]\nCount=99999\nCertificate1=@ByteArray(x)\nCertificate2=not a certificate\n"
                                           "Certificate3=\"") + QByteArray(kFirstPem).replace("\n", "\\n") +
                                    "\"\nCertificate4=\"" + QByteArray(kFirstPem).replace("\n", "\\n") + "\"\nName4=again\n");
    const auto read = cli::readTrustedCertificates(store);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].pem, QString::fromLatin1(kFirstPem));
    // Written over, nothing of the hand-edited entries is left to be read later.
    cli::writeTrustedCertificates(store, {});
    EXPECT_TRUE(cli::readTrustedCertificates(store).empty());
    EXPECT_FALSE(folder.content("SEALDAY.ini").contains("BEGIN CERTIFICATE"));
    EXPECT_FALSE(folder.content("SEALDAY.ini").contains("ByteArray"));
}

// The dialog as a user drives it: files added through its file dialog
// (a second time, or one without a certificate, says so), one removed, OK
// keeps the list, and a list that cannot be kept keeps the dialog open.
TEST(TrustDialog, AddRemoveAndKeep) {
    TestFolder folder;
    BoxRecorder boxes;
    folder.write("ca.pem", kFirstPem);
    folder.write("second.cer", derOf(kSecondPem));
    folder.write("notes.txt", "nothing here");
    std::deque<QString> files{folder.path("ca.pem"), folder.path("ca.pem"), folder.path("notes.txt"), folder.path("second.cer"),
                              folder.path("missing.pem")};
    std::vector<std::vector<cli::TrustedCertificate>> kept;
    bool keepWorks = false;
    TrustDialog::Environment env;
    env.askCertificateFile = [&](QWidget *) -> std::optional<QString> {
        if (files.empty())
            return std::nullopt;
        const QString next = files.front();
        files.pop_front();
        return next;
    };
    env.describe = [](const QByteArray &pem) -> std::optional<CertificateFacts> {
        if (pem != kSecondPem)
            return std::nullopt; // as if the first were no certificate the reader knows
        return CertificateFacts{QStringLiteral("CN=SEALDAY Trust Test 2"), QStringLiteral("CN=SEALDAY Trust Test 2"),
                                QDateTime(QDate(2126, 12, 10), QTime(12, 0), Qt::UTC)};
    };
    env.keep = [&](const std::vector<cli::TrustedCertificate> &certificates) {
        kept.push_back(certificates);
        return keepWorks;
    };
    // Without a reader the names it was added as show.
    TrustDialog::Environment plain = env;
    plain.describe = {};
    TrustDialog dialog({}, plain);
    dialog.show();
    auto *list = dialog.findChild<QTreeWidget *>("trustList");
    auto *add = dialog.findChild<QPushButton *>("addCertificateButton");
    auto *remove = dialog.findChild<QPushButton *>("removeCertificateButton");
    auto *ok = dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok);
    EXPECT_FALSE(remove->isEnabled());
    QTest::mouseClick(add, Qt::LeftButton);
    ASSERT_EQ(list->topLevelItemCount(), 1);
    EXPECT_EQ(list->topLevelItem(0)->text(0), QStringLiteral("ca.pem"));
    QTest::mouseClick(add, Qt::LeftButton);
    EXPECT_EQ(boxes.messages(), QStringList{QStringLiteral("%1 の証明書は既に信頼する証明書にあります").arg(QDir::toNativeSeparators(folder.path("ca.pem")))});
    QTest::mouseClick(add, Qt::LeftButton);
    // Error boxes end their text with a full stop.
    EXPECT_EQ(boxes.errors(), QStringList{QStringLiteral("%1 には証明書がありません（PEM か DER の証明書を選んでください）.")
                                              .arg(QDir::toNativeSeparators(folder.path("notes.txt")))});
    QTest::mouseClick(add, Qt::LeftButton);
    ASSERT_EQ(list->topLevelItemCount(), 2);
    EXPECT_EQ(list->topLevelItem(1)->text(0), QStringLiteral("second.cer"));
    QTest::mouseClick(add, Qt::LeftButton);
    EXPECT_EQ(boxes.errors().size(), 2);
    EXPECT_EQ(boxes.errors().back(), QStringLiteral("証明書のファイル %1 を開けません.").arg(QDir::toNativeSeparators(folder.path("missing.pem"))));
    QTest::mouseClick(add, Qt::LeftButton); // the file dialog cancelled
    EXPECT_EQ(list->topLevelItemCount(), 2);

    list->setCurrentItem(list->topLevelItem(0));
    QTest::mouseClick(remove, Qt::LeftButton);
    ASSERT_EQ(list->topLevelItemCount(), 1);
    const std::vector<cli::TrustedCertificate> after{{"second.cer", kSecondPem}};
    EXPECT_EQ(dialog.certificates(), after);
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_EQ(kept, std::vector<std::vector<cli::TrustedCertificate>>{after});
    EXPECT_TRUE(dialog.isVisible()) << "not kept: still open";
    keepWorks = true;
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_EQ(kept.size(), 2u);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);

    // With a reader: the certificate's subject, issuer and end; what it cannot read is refused.
    files = {folder.path("ca.pem")};
    TrustDialog described(after, env);
    auto *rows = described.findChild<QTreeWidget *>("trustList");
    ASSERT_EQ(rows->topLevelItemCount(), 1);
    EXPECT_EQ(rows->topLevelItem(0)->text(0), QStringLiteral("CN=SEALDAY Trust Test 2"));
    EXPECT_EQ(rows->topLevelItem(0)->text(1), QStringLiteral("CN=SEALDAY Trust Test 2"));
    EXPECT_EQ(rows->topLevelItem(0)->text(2), QStringLiteral("2126-12-10"));
    EXPECT_EQ(rows->topLevelItem(0)->toolTip(0), QStringLiteral("second.cer"));
    described.addFile(folder.path("ca.pem"));
    EXPECT_EQ(boxes.errors().back(), QStringLiteral("%1 の証明書を読めません.").arg(QDir::toNativeSeparators(folder.path("ca.pem"))));
    EXPECT_FALSE(described.changed());
    // Unchanged, OK keeps nothing.
    described.accept();
    EXPECT_EQ(kept.size(), 2u);
}
