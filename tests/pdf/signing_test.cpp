// The seal as a PDF digital signature: PAdES (ETSI.CAdES.detached) made
// with a PKCS#12 key, checked by SEALDAY and by tools that share no code
// with it (pdfsig with NSS, openssl cms over the byte ranges). The test CA
// and its certificates are made here by OpenSSL's command line.
#include "cli/commandline.h"
#include "fullfilesystem.h"
#include "inprocesscli.h"
#include "pdf/module.h"
#include "pdf/pageitems.h"
#include "pdftesting.h"
#include "platform/product.h"
#include "signing/signing.h"
#include "signingfixture.h"
#include "teststore.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFontDatabase>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace pdftesting;
using signingtests::SigningTest;

namespace {

// A file's last signature as its signature dictionary has it.
struct SignatureInFile {
    QByteArray cms; // /Contents: the CMS, zeros after it
    qint64 range[4] = {};
    QDateTime claimed; // /M
    std::optional<QString> name;
    QString appName, appVersion; // /Prop_Build /App /Name and /REx
};

SignatureInFile lastSignatureOf(const QString &file) {
    QPDF q;
    q.processFile(qpdfFileName(file).constData());
    SignatureInFile found;
    for (QPDFFormFieldObjectHelper field : QPDFAcroFormDocumentHelper(q).getFormFields()) {
        QPDFObjectHandle value = field.getValue();
        if (field.getFieldType() != "/Sig" || !value.isDictionary())
            continue;
        found = {};
        found.cms = QByteArray::fromStdString(value.getKey("/Contents").getStringValue());
        for (int i = 0; i < 4; ++i)
            found.range[i] = value.getKey("/ByteRange").getArrayItem(i).getIntValue();
        found.claimed = pdfstamp::dateOfPdf(QString::fromStdString(value.getKey("/M").getUTF8Value()));
        if (value.hasKey("/Name"))
            found.name = QString::fromStdString(value.getKey("/Name").getUTF8Value());
        QPDFObjectHandle build = value.getKey("/Prop_Build");
        QPDFObjectHandle app = build.isDictionary() ? build.getKey("/App") : QPDFObjectHandle::newNull();
        if (app.isDictionary() && app.getKey("/Name").isName())
            found.appName = QString::fromStdString(app.getKey("/Name").getName());
        if (app.isDictionary() && app.getKey("/REx").isString())
            found.appVersion = QString::fromStdString(app.getKey("/REx").getUTF8Value());
    }
    return found;
}

// SEALDAY's own check of a file's last signature, called as the verifier
// calls it: its CMS over its byte ranges of `bytes`, /M the time it claims.
signing::Checked checkedDirectly(const QByteArray &bytes, const SignatureInFile &signature, const QByteArray &trustedPem) {
    const QByteArray covered = bytes.mid(signature.range[0], signature.range[1]) + bytes.mid(signature.range[2], signature.range[3]);
    qint64 at = 0;
    return signing::check(
        signature.cms,
        [&](char *into, qint64 max) {
            const qint64 count = std::min<qint64>(max, covered.size() - at);
            std::memcpy(into, covered.constData() + at, size_t(count));
            at += count;
            return count;
        },
        trustedPem, signature.claimed);
}

// What is wrong with the signed attributes of a file's last signature, as
// `openssl cms -cmsout -print` shows them: empty when they are content type,
// message digest and signing-certificate-v2, with no signing time.
QString signedAttributesProblem(const QString &file) {
    QTemporaryDir work;
    QFile der(work.filePath(QStringLiteral("signature.der")));
    if (!der.open(QIODevice::WriteOnly) || der.write(lastSignatureOf(file).cms) < 0)
        return QStringLiteral("cannot write into %1").arg(work.path());
    der.close();
    const ToolRun r = runTool(tool("openssl"), {"cms", "-cmsout", "-print", "-inform", "DER", "-in", der.fileName()});
    if (r.code != 0)
        return QStringLiteral("openssl cms -cmsout -print: %1").arg(r.err);
    // The signer's own, not those of the time-stamp token in its unsigned attributes.
    const QString all = QString::fromUtf8(r.out);
    const qsizetype from = all.indexOf(QLatin1String("signedAttrs:"), all.indexOf(QLatin1String("signerInfos:")));
    const QString printed = all.mid(from, all.indexOf(QLatin1String("unsignedAttrs:"), from) - from);
    QStringList wrong;
    for (const char *wanted : {"object: contentType", "object: messageDigest", "object: id-smime-aa-signingCertificateV2"})
        if (!printed.contains(QLatin1String(wanted)))
            wrong << QStringLiteral("no %1").arg(QLatin1String(wanted));
    if (printed.contains(QLatin1String("signingTime")))
        wrong << QStringLiteral("a signingTime");
    return wrong.join(QStringLiteral(", "));
}

// The byte at `fromEnd` before the end of a DER object (zeros after it) changed.
void changeByteBeforeEnd(QByteArray &der, qsizetype fromEnd) {
    qsizetype end = der.size();
    while (end > 0 && der[end - 1] == '\0')
        --end;
    der[end - fromEnd] = char(der[end - fromEnd] ^ 0x5a);
}

} // namespace

// Signed as it is stamped: the seal is the signature's appearance, the file
// an update after the original's bytes, the signature valid and trusted for
// pdfsig, openssl and SEALDAY alike.
TEST_F(SigningTest, ASignedSealIsAValidPadesSignature) {
    const InProcessRun run = sign("form.pdf", "signed.pdf", "me.p12", "secret\n", {"--at", "60,70", "--author", "佐藤 一郎"});
    ASSERT_EQ(run.code, cli::Success) << run.errors.toStdString();
    EXPECT_TRUE(content("signed.pdf").startsWith(content("form.pdf")));
    EXPECT_EQ(qpdfCheck(path("signed.pdf")), QString());
    EXPECT_EQ(pdfsigSays("signed.pdf", {{"Signature Type: ETSI.CAdES.detached", 1},
                                        {"Signature is Valid.", 1},
                                        {"Certificate is Trusted.", 1},
                                        {"Total document signed", 1},
                                        {QStringLiteral("Signer Certificate Common Name: 佐藤 一郎"), 1}}),
              QString());
    EXPECT_EQ(opensslVerifies("signed.pdf"), QString());
    EXPECT_EQ(ringCheck(path("signed.pdf"), {.centreMm = {60, 70}, .diameterMm = 18}), QString()) << "the seal shows";

    const InProcessRun verified = runInProcess({"--verify", path("signed.pdf"), "--trust", path("ca.pem")});
    EXPECT_EQ(verified.code, cli::Success) << verified.errors.toStdString();
    for (const char *line : {"SEALDAY の印影", "署名者: O=テスト,CN=佐藤 一郎", "形式: /ETSI.CAdES.detached", "署名: 正しい",
                             "信頼: 信頼できる", "範囲: 文書全体",
                             // The test CA, trusted by the user's own list, names no responder and no CRL.
                             "失効確認: 対象外（信頼する証明書の一覧にある発行者が失効情報を公開していません）"})
        EXPECT_TRUE(verified.said.contains(QString::fromUtf8(line))) << line << "\n" << verified.said.toStdString();
    // Without the test CA the signature still holds, but nobody vouches for it.
    const InProcessRun untrusted = runInProcess({"--verify", path("signed.pdf")});
    EXPECT_EQ(untrusted.code, cli::SignatureNeedsLook);
    EXPECT_TRUE(untrusted.said.contains(QStringLiteral("信頼: 信頼できない"))) << untrusted.said.toStdString();
}

// An approval route of three signatures, one run after another: each
// covers the document as it was and stays valid after the next.
TEST_F(SigningTest, ARouteOfThreeSignaturesAllStayValid) {
    signer("chief", "/CN=鈴木 次郎", "30", "signer");
    QString from = QStringLiteral("form.pdf");
    const char *keys[] = {"me.p12", "chief.p12", "me.p12"};
    for (int i = 0; i < 3; ++i) {
        const QString to = QStringLiteral("step%1.pdf").arg(i + 1);
        const InProcessRun run = sign(from, to, QString::fromLatin1(keys[i]), "secret\n",
                                      {"--at", QStringLiteral("%1,40").arg(130 + 25 * i)});
        ASSERT_EQ(run.code, cli::Success) << run.errors.toStdString();
        EXPECT_TRUE(content(to).startsWith(content(from)));
        from = to;
    }
    EXPECT_EQ(pdfsigSays("step3.pdf", {{"Signature is Valid.", 3}}), QString());
    const InProcessRun verified = runInProcess({"--verify", path("step3.pdf"), "--trust", path("ca.pem")});
    EXPECT_EQ(verified.code, cli::Success) << verified.said.toStdString();
    EXPECT_EQ(verified.said.count(QStringLiteral("署名: 正しい")), 3) << verified.said.toStdString();
    EXPECT_EQ(verified.said.count(QStringLiteral("書き足されています")), 2) << "the first two, before the later ones";
    EXPECT_TRUE(verified.said.contains(QStringLiteral("署名者: CN=鈴木 次郎")));
    EXPECT_EQ(verified.said.count(QStringLiteral("署名の後: 署名・時刻認証・検証情報の追加だけ")), 2) << "later seals are signatures";
    EXPECT_EQ(verified.said.count(QStringLiteral("判定: 有効")), 3) << verified.said.toStdString();
    EXPECT_EQ(qpdfCheck(path("step3.pdf")), QString());
}

// An update after the signature that changes what the page shows keeps the
// signature valid for its revision, but what it signed was changed: --verify
// says so and ends with 3.
TEST_F(SigningTest, ContentChangedAfterSigningIsToldApartFromAddedSeals) {
    ASSERT_EQ(sign("form.pdf", "signed.pdf").code, cli::Success);
    QByteArray bytes = content("signed.pdf");
    QPDF q;
    q.processFile(qpdfFileName(path("signed.pdf")).constData());
    QPDFObjectHandle page = QPDFPageDocumentHelper(q).getAllPages().at(0).getObjectHandle();
    QPDFObjectHandle contents = page.getKey("/Contents");
    if (contents.isArray())
        contents = contents.getArrayItem(0);
    ASSERT_TRUE(contents.isStream() && contents.isIndirect());
    const int number = contents.getObjectID();
    const qsizetype startxref = bytes.lastIndexOf("startxref");
    const QByteArray previous = bytes.mid(startxref + 9).trimmed().split('\n').first().trimmed();
    const QByteArray data = "BT /F1 40 Tf 100 400 Td (changed) Tj ET";
    const qsizetype at = bytes.size() + 1;
    bytes += "\n" + QByteArray::number(number) + " 0 obj\n<< /Length " + QByteArray::number(data.size()) + " >>\nstream\n" + data +
             "\nendstream\nendobj\n";
    const qsizetype xref = bytes.size();
    bytes += "xref\n0 1\n0000000000 65535 f \n" + QByteArray::number(number) + " 1\n" +
             QByteArray::number(at).rightJustified(10, '0') + " 00000 n \ntrailer\n<< /Size " +
             QByteArray::number(q.getTrailer().getKey("/Size").getIntValue()) + " /Root " +
             QByteArray::fromStdString(q.getRoot().getObjGen().unparse(' ')) + " R /Prev " + previous +
             " >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    write("changed.pdf", bytes);
    const InProcessRun verified = runInProcess({"--verify", path("changed.pdf"), "--trust", path("ca.pem")});
    EXPECT_EQ(verified.code, cli::SignatureBroken) << verified.said.toStdString();
    EXPECT_TRUE(verified.said.contains(QStringLiteral("署名: 正しい"))) << verified.said.toStdString();
    EXPECT_TRUE(verified.said.contains(QStringLiteral("それ以外の変更: ページ 1 の内容が変わっています"))) << verified.said.toStdString();
    EXPECT_TRUE(verified.said.contains(QStringLiteral("判定: 無効"))) << verified.said.toStdString();
}

// An encrypted document is signed as it is stamped: the update's objects
// encrypted as the document's own, the signature's value left plain as PDF
// has it, so that readers that decrypt the file find the signatures valid.
TEST_F(SigningTest, AnEncryptedDocumentIsSignedInItsOwnEncryption) {
    const struct {
        const char *name;
        QStringList encryption;
    } cases[] = {
        {"aes256.pdf", {"--encrypt", "", "owner", "256", "--"}},
        {"rc4.pdf", {"--allow-weak-crypto", "--encrypt", "", "owner", "128", "--use-aes=n", "--"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromLatin1(c.name), once = "once-" + name, twice = "twice-" + name;
        ASSERT_EQ(qpdfJob(QStringList(c.encryption) << path("form.pdf") << path(name)), QString());
        const InProcessRun run = sign(name, once);
        ASSERT_EQ(run.code, cli::Success) << run.errors.toStdString();
        ASSERT_EQ(sign(once, twice, "me.p12", "secret\n", {"--at", "120,40"}).code, cli::Success);
        EXPECT_TRUE(content(twice).startsWith(content(once)) && content(once).startsWith(content(name)));
        EXPECT_EQ(qpdfCheck(path(twice)), QString());
        EXPECT_EQ(pdfsigSays(twice, {{"Signature is Valid.", 2}, {"Total document signed", 1}}), QString());
        EXPECT_EQ(opensslVerifies(twice), QString());
        const InProcessRun verified = runInProcess({"--verify", path(twice), "--trust", path("ca.pem")});
        EXPECT_EQ(verified.code, cli::Success) << verified.said.toStdString();
        EXPECT_EQ(verified.said.count(QStringLiteral("署名: 正しい")), 2) << verified.said.toStdString();
    }
}

// A byte changed after signing: SEALDAY and pdfsig both say the signature
// no longer holds, and --verify ends with 3.
TEST_F(SigningTest, AChangeAfterSigningIsFound) {
    ASSERT_EQ(sign("form.pdf", "signed.pdf").code, cli::Success);
    QByteArray bytes = content("signed.pdf");
    const qsizetype at = bytes.indexOf("/MediaBox");
    ASSERT_GT(at, 0);
    bytes[at + 1] = 'm'; // /mediaBox: the page no longer what was signed
    write("changed.pdf", bytes);
    const InProcessRun verified = runInProcess({"--verify", path("changed.pdf"), "--trust", path("ca.pem")});
    EXPECT_EQ(verified.code, cli::SignatureBroken);
    EXPECT_TRUE(verified.said.contains(QStringLiteral("署名: 壊れている（署名が文書のバイトと合いません"))) << verified.said.toStdString();
    EXPECT_EQ(pdfsigSays("changed.pdf", {{"Digest Mismatch", 1}, {"Signature is Valid.", 0}}), QString());
    EXPECT_EQ(opensslVerifies("changed.pdf", false), QString());
}

// A key that cannot sign is refused before anything is written, with why.
TEST_F(SigningTest, KeysThatCannotSignWriteNothing) {
    signer("old", "/CN=期限切れ", "-1", "signer");
    signer("cipher", "/CN=暗号化だけ", "30", "encipher");
    write("not.p12", "not a key");
    write("empty.p12", "");
    write("big.p12", QByteArray((1 << 20) + 1, '0'));
    ASSERT_TRUE(QDir().mkpath(path("folder.p12")));
    const struct {
        const char *key;
        QByteArray password;
        const char *said; // %1: the key file
    } cases[] = {
        {"me.p12", "wrong\n", "--sign: 鍵のパスワードが違います"},
        {"me.p12", "", "--sign: 標準入力に行がありません"},
        {"old.p12", "secret\n", "--sign: 証明書（CN=期限切れ）の有効期限が切れています"},
        {"cipher.p12", "secret\n", "--sign: 証明書（CN=暗号化だけ）の鍵は署名に使えません"},
        {"not.p12", "secret\n", "--sign: %1 は PKCS#12 のファイルではありません"},
        {"missing.p12", "secret\n", "--sign: 鍵のファイル %1 を開けません"},
        {"empty.p12", "secret\n", "--sign: 鍵のファイル %1 は空です"},
        {"big.p12", "secret\n", "--sign: 鍵のファイル %1 は大きすぎます（鍵のファイルは 1 MiB までです）"},
        {"folder.p12", "secret\n", "--sign: 鍵のファイル %1 はフォルダです"},
#ifndef Q_OS_WIN
        {"pipe.p12", "secret\n", "--sign: 鍵のファイル %1 は普通のファイルではありません（パイプや装置は読みません）"},
#endif
    };
#ifndef Q_OS_WIN
    ASSERT_EQ(runTool(QStringLiteral("mkfifo"), {path("pipe.p12")}).code, 0) << "never opened: no writer would come";
#endif
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        const InProcessRun run = sign("form.pdf", "never.pdf", QString::fromLatin1(c.key), c.password);
        EXPECT_EQ(run.code, cli::UsageError);
        QString said = QString::fromUtf8(c.said);
        if (said.contains(QLatin1String("%1")))
            said = said.arg(path(QString::fromLatin1(c.key)));
        EXPECT_TRUE(run.errors.startsWith(said)) << run.errors.toStdString();
        EXPECT_FALSE(run.errors.contains(QStringLiteral("トークン"))) << "a key file is never taken for a token";
        EXPECT_FALSE(QFile::exists(path("never.pdf")));
    }
    // One signed seal an update; never drawn into the content.
    const InProcessRun flat = sign("form.pdf", "never.pdf", "me.p12", "secret\n", {"--flatten"});
    EXPECT_TRUE(flat.errors.contains(QStringLiteral("署名付きの印影は本文に埋め込めません"))) << flat.errors.toStdString();
    EXPECT_FALSE(QFile::exists(path("never.pdf")));
}

// A PKCS#12 file under RC2-40 and 3DES, as older systems export them, signs
// with its password; a wrong one is told as such, not as a file unreadable.
TEST_F(SigningTest, ALegacyPkcs12SignsWithItsPasswordOnly) {
    legacySigner();
    const InProcessRun wrong = sign("form.pdf", "never.pdf", "legacy.p12", "wrong\n");
    EXPECT_EQ(wrong.code, cli::UsageError);
    EXPECT_TRUE(wrong.errors.startsWith(QStringLiteral("--sign: 鍵のパスワードが違います"))) << wrong.errors.toStdString();
    EXPECT_FALSE(QFile::exists(path("never.pdf")));
    const InProcessRun run = sign("form.pdf", "signed.pdf", "legacy.p12");
    ASSERT_EQ(run.code, cli::Success) << run.errors.toStdString();
    EXPECT_EQ(pdfsigSays("signed.pdf", {{"Signature is Valid.", 1}, {QStringLiteral("Signer Certificate Common Name: 佐藤 一郎"), 1}}),
              QString());
    // The key layer itself: the kind of each refusal, not only its words.
    const auto whyOf = [&](const QByteArray &bytes, const QString &password) {
        try {
            signing::signerFromPkcs12(bytes, password, QStringLiteral("k.p12"));
        } catch (const signing::SigningProblem &problem) {
            return problem.why;
        }
        return signing::SigningProblem::Why::Other;
    };
    EXPECT_EQ(whyOf(content("legacy.p12"), QStringLiteral("wrong")), signing::SigningProblem::Why::WrongPassword);
    EXPECT_EQ(whyOf("not a key", QStringLiteral("secret")), signing::SigningProblem::Why::NotPkcs12);
    EXPECT_NE(signing::signerFromPkcs12(content("legacy.p12"), QStringLiteral("secret")), nullptr);
}

// B-T: the signature with a time stamp of the test's own authority on
// 127.0.0.1 (a Python responder: Linux only).
TEST_F(SigningTest, ATimeStampFromTheAuthorityMakesItBT) {
    if (checksOnHost())
        GTEST_SKIP() << "the authority is openssl's command line; WinHTTP's request is a platform test";
    const QString url = startTimeStampAuthority();
    ASSERT_FALSE(url.isEmpty()) << "the time-stamp authority did not start";
    const InProcessRun run = sign("form.pdf", "stamped.pdf", "me.p12", "secret\n", {"--tsa", url, "--tsa-trust", path("ca.pem")});
    ASSERT_EQ(run.code, cli::Success) << run.errors.toStdString();
    const InProcessRun verified = runInProcess({"--verify", path("stamped.pdf"), "--trust", path("ca.pem")});
    EXPECT_EQ(verified.code, cli::Success) << verified.said.toStdString();
    static const QRegularExpression stamped(QStringLiteral("時刻認証: ([0-9T:+Z-]+)"));
    const auto m = stamped.match(verified.said);
    ASSERT_TRUE(m.hasMatch()) << verified.said.toStdString();
    const QDateTime when = QDateTime::fromString(m.captured(1), Qt::ISODate);
    ASSERT_TRUE(when.isValid()) << verified.said.toStdString();
    EXPECT_LT(std::abs(when.secsTo(QDateTime::currentDateTimeUtc())), 300);
    EXPECT_TRUE(verified.said.contains(QStringLiteral("（CN=SEALDAY Test TSA、信頼できる）"))) << verified.said.toStdString();
    EXPECT_EQ(pdfsigSays("stamped.pdf", {{"Signature is Valid.", 1}}), QString());
    EXPECT_EQ(opensslVerifies("stamped.pdf"), QString());
    EXPECT_EQ(signedAttributesProblem(path("stamped.pdf")), QString());
    // Without --tsa, no time stamp: B-B.
    ASSERT_EQ(sign("form.pdf", "plain.pdf").code, cli::Success);
    EXPECT_TRUE(runInProcess({"--verify", path("plain.pdf")}).said.contains(QStringLiteral("時刻認証: なし")));
}

// The signature dictionary names the signer as its certificate does (the
// common name, no /Name without one: not the seal's author) and carries
// SEALDAY's mark; the CMS has no signing time, as PAdES has the time in /M.
TEST_F(SigningTest, TheSignatureNamesItsCertificatesSignerAndSealdayButNoSigningTime) {
    signer("nocn", "/O=テスト/OU=経理", "30", "signer");
    const struct {
        const char *key;
        std::optional<QString> name;
    } cases[] = {{"me.p12", QStringLiteral("佐藤 一郎")}, {"nocn.p12", std::nullopt}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        const QString to = QStringLiteral("named-%1.pdf").arg(QLatin1String(c.key));
        const InProcessRun run = sign("form.pdf", to, QString::fromLatin1(c.key), "secret\n", {"--author", "root"});
        ASSERT_EQ(run.code, cli::Success) << run.errors.toStdString();
        const SignatureInFile signature = lastSignatureOf(path(to));
        EXPECT_EQ(signature.name, c.name);
        EXPECT_EQ(signature.appName, QStringLiteral("/SEALDAY"));
        EXPECT_EQ(signature.appVersion, platform::kVersion);
        EXPECT_EQ(opensslVerifies(to), QString());
        if (!checksOnHost()) { // openssl's print is the host's
            EXPECT_EQ(signedAttributesProblem(path(to)), QString());
        }
    }
}

// A time stamp shows as a time only when its token holds and its authority
// is trusted. An authority nobody trusts leaves the signature to be looked
// at; a token changed in the file, or dated before the signature's /M, does
// not hold and the signature counts as broken, though its own value still
// matches: the token is an unsigned attribute.
TEST_F(SigningTest, TimeStampsThatDoNotHoldOrAreNotTrustedShowNoTime) {
    if (checksOnHost())
        GTEST_SKIP() << "the authorities are openssl's command line, one under faketime";
    if (tool("faketime").isEmpty())
        FAIL() << "faketime is not installed (the test command installs it)";
    certificateAuthority("otherca", "/CN=SEALDAY Other CA");
    const struct {
        const char *name;
        Authority authority;
        bool changeToken;
        bool holds;
        const char *problem, *said;
        int code;
    } cases[] = {
        {"untrusted", {"othertsa", "/CN=SEALDAY Other TSA", "otherca", {}}, false, true, "時刻認証局の証明書を信頼できません: ",
         "時刻認証: 信頼できない（", cli::SignatureNeedsLook},
        {"changed", {}, true, false, "時刻認証の署名が壊れています", "時刻認証: 使えません（", cli::SignatureBroken},
        {"early", {"earlytsa", "/CN=SEALDAY Early TSA", "ca", "-600"}, false, false, "）が署名の日時より前です",
         "時刻認証: 使えません（", cli::SignatureBroken},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString url = startTimeStampAuthority(c.authority);
        ASSERT_FALSE(url.isEmpty()) << "the time-stamp authority did not start";
        const QString to = QString::fromLatin1(c.name) + QStringLiteral(".pdf");
        // Trusted as it signs, so that the verifier is the one to judge.
        const InProcessRun run =
            sign("form.pdf", to, "me.p12", "secret\n", {"--tsa", url, "--tsa-trust", path(c.authority.ca + ".pem")});
        ASSERT_EQ(run.code, cli::Success) << run.errors.toStdString();
        QByteArray bytes = content(to);
        if (c.changeToken) { // a byte of the token's own signature, the CMS's last value
            const SignatureInFile signature = lastSignatureOf(path(to));
            QByteArray der = signature.cms;
            changeByteBeforeEnd(der, 10);
            const QByteArray hex = der.toHex();
            bytes.replace(signature.range[1] + 1, hex.size(), hex);
            write(to, bytes);
        }
        const signing::Checked checked = checkedDirectly(bytes, lastSignatureOf(path(to)), content("ca.pem"));
        EXPECT_TRUE(checked.valid && checked.trusted) << checked.problem.toStdString();
        EXPECT_TRUE(checked.hasTimeStamp);
        EXPECT_EQ(checked.timeStampHolds, c.holds);
        EXPECT_FALSE(checked.timeStamp.isValid()) << "no time shown";
        EXPECT_EQ(checked.timeStampAuthority, c.authority.subject.mid(1));
        EXPECT_TRUE(checked.timeStampProblem.contains(QString::fromUtf8(c.problem))) << checked.timeStampProblem.toStdString();
        const InProcessRun verified = runInProcess({"--verify", path(to), "--trust", path("ca.pem")});
        EXPECT_EQ(verified.code, c.code) << verified.said.toStdString();
        EXPECT_TRUE(verified.said.contains(QString::fromUtf8(c.said)) && verified.said.contains(checked.timeStampProblem))
            << verified.said.toStdString();
        EXPECT_TRUE(verified.said.contains(QStringLiteral("署名: 正しい"))) << verified.said.toStdString();
    }
}

// Nothing is written that was not checked: a signature that does not hold
// with its own certificate's key (as when a key store signs with another
// certificate's key) or is not of the bytes fed is refused, and so is a
// time-stamp token whose signature does not hold.
TEST_F(SigningTest, WhatDoesNotHoldIsNeverWritten) {
    const std::unique_ptr<signing::Signer> key = signing::signerFromPkcs12(content("me.p12"), QStringLiteral("secret"));
    const signing::Signature made = key->sign([](const std::function<void(const QByteArray &)> &take) { take("the bytes"); });
    EXPECT_EQ(made.contentDigest, QCryptographicHash::hash("the bytes", QCryptographicHash::Sha256));
    EXPECT_NO_THROW(signing::checkBeforeWriting(made.cms, made.contentDigest));
    QByteArray otherKey = made.cms; // the signer's signature value is the CMS's last value
    changeByteBeforeEnd(otherKey, 10);
    const struct {
        const char *what;
        QByteArray cms, digest;
        const char *said;
    } refused[] = {
        {"another key's signature", otherKey, made.contentDigest, "の鍵で作った署名がその証明書で確かめられません"},
        {"other bytes", made.cms, QCryptographicHash::hash("other bytes", QCryptographicHash::Sha256), "署名が文書のバイトと合いません"},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.what);
        try {
            signing::checkBeforeWriting(c.cms, c.digest);
            ADD_FAILURE() << "accepted";
        } catch (const signing::SigningProblem &problem) {
            EXPECT_TRUE(problem.message().contains(QString::fromUtf8(c.said))) << problem.message().toStdString();
        }
    }
    if (checksOnHost())
        return; // the authority is openssl's command line
    ASSERT_FALSE(startTimeStampAuthority().isEmpty()); // its keys and configuration; asked here without HTTP
    const auto changedAnswer = [&](const QByteArray &query) {
        write("query.der", query);
        const ToolRun r = runTool(tool("openssl"), {"ts", "-reply", "-config", path("tsa.cnf"), "-queryfile", path("query.der"),
                                                    "-out", path("answer.der")});
        QByteArray answer = content("answer.der");
        if (r.code == 0)
            changeByteBeforeEnd(answer, 10); // in the token's own signature, the answer's last value
        return answer;
    };
    try {
        signing::withTimeStamp(made.cms, changedAnswer);
        ADD_FAILURE() << "a changed token accepted";
    } catch (const signing::SigningProblem &problem) {
        EXPECT_EQ(problem.message(), QStringLiteral("時刻認証局の答えを使えません: 時刻認証の署名が壊れています"));
    }
}

// An authority that cannot be reached signs nothing, unless the time stamp
// was asked for as optional: then the signature is B-B, and the user told.
TEST_F(SigningTest, AnAuthorityOutOfReachSignsNothing) {
    const InProcessRun down = sign("form.pdf", "never.pdf", "me.p12", "secret\n", {"--tsa", "http://127.0.0.1:1/"});
    EXPECT_EQ(down.code, cli::WriteFailed);
    EXPECT_TRUE(down.errors.startsWith(QStringLiteral("--tsa: 時刻認証局 http://127.0.0.1:1/ に届きません"))) << down.errors.toStdString();
    EXPECT_FALSE(QFile::exists(path("never.pdf")));

    const InProcessRun optional =
        sign("form.pdf", "plain.pdf", "me.p12", "secret\n", {"--tsa", "http://127.0.0.1:1/", "--tsa-optional"});
    ASSERT_EQ(optional.code, cli::Success) << optional.errors.toStdString();
    EXPECT_TRUE(optional.errors.contains(QStringLiteral("時刻認証なしで署名しました（時刻認証局 http://127.0.0.1:1/ に届きません")))
        << optional.errors.toStdString();
    const InProcessRun verified = runInProcess({"--verify", path("plain.pdf"), "--trust", path("ca.pem")});
    EXPECT_EQ(verified.code, cli::Success);
    EXPECT_TRUE(verified.said.contains(QStringLiteral("時刻認証: なし"))) << verified.said.toStdString();
    EXPECT_EQ(pdfsigSays("plain.pdf", {{"Signature is Valid.", 1}}), QString());
}

// A time-stamp authority of its own that answers as it should not, the
// way by the path asked: a byte a second, more than 1 MiB, redirected to
// another host or to itself, busy, signed by a CA nobody gave, a token
// changed. Prints its port; serves at most 40 queries or two minutes.
const char kHostileAuthority[] = R"(import http.server, subprocess, sys, os, time, threading
good, other, folder = sys.argv[1], sys.argv[2], sys.argv[3]
served = []
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    def answer(self, code, body, headers=()):
        self.send_response(code)
        self.send_header('Content-Type', 'application/timestamp-reply')
        for name, value in headers:
            self.send_header(name, value)
        self.send_header('Connection', 'close')
        self.end_headers()
        self.wfile.write(body)
    def token(self, config, query):
        q, r = os.path.join(folder, 'hq%d.der' % len(served)), os.path.join(folder, 'hr%d.der' % len(served))
        open(q, 'wb').write(query)
        subprocess.run(['openssl', 'ts', '-reply', '-config', config, '-queryfile', q, '-out', r], check=True, capture_output=True)
        return open(r, 'rb').read()
    def do_POST(self):
        served.append(self.path)
        query = self.rfile.read(int(self.headers.get('Content-Length', 0)))
        try:
            if self.path == '/slow':
                self.answer(200, b'', [('Content-Length', '100')])
                for _ in range(100):
                    self.wfile.write(b'0'); self.wfile.flush(); time.sleep(1)
            elif self.path == '/huge':
                self.answer(200, b'')
                for _ in range(64):
                    self.wfile.write(b'0' * 65536)
            elif self.path == '/elsewhere':
                self.answer(307, b'', [('Location', 'http://127.0.0.2:%d/' % self.server.server_address[1]), ('Content-Length', '0')])
            elif self.path == '/loop':
                self.answer(307, b'', [('Location', '/loop'), ('Content-Length', '0')])
            elif self.path == '/busy':
                self.answer(503, b'busy', [('Content-Length', '4')])
            else:
                body = bytearray(self.token(other if self.path == '/untrusted' else good, query))
                if self.path == '/broken':
                    body[-10] ^= 0x5a
                self.answer(200, bytes(body), [('Content-Length', str(len(body)))])
        except (BrokenPipeError, ConnectionResetError):
            pass
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
server.daemon_threads = True
threading.Thread(target=server.serve_forever, daemon=True).start()
print(server.server_address[1], flush=True)
end = time.time() + 120
while time.time() < end and len(served) < 40:
    time.sleep(0.2)
)";

// An authority that answers too slowly, too much, from elsewhere, with an
// error, or with a token that is not to be trusted or does not hold signs
// nothing and says why (exit 1); with --tsa-optional, the seal is signed
// without the time stamp (B-B), and the user told why.
TEST_F(SigningTest, AnAuthorityThatAnswersWronglySignsNothing) {
    if (checksOnHost())
        GTEST_SKIP() << "the authority is Python and openssl's command line on the host; WinHTTP's limits are platform tests";
    certificateAuthority("otherca", "/CN=SEALDAY Other CA");
    const QString good = authorityConfiguration({});
    const QString other = authorityConfiguration({"othertsa", "/CN=SEALDAY Other TSA", "otherca", {}});
    write("hostile.py", kHostileAuthority);
    QProcess &authority = m_authority;
    authority.start(QStringLiteral("/usr/bin/python3"), {path("hostile.py"), good, other, dir.path()});
    ASSERT_TRUE(authority.waitForReadyRead(20000)) << "the time-stamp authority did not start";
    const QString port = QString::fromLatin1(authority.readLine()).trimmed();
    const struct {
        const char *path;
        QString said; // "URL" stands for the authority's address
    } cases[] = {
        {"slow", QStringLiteral("時刻認証局 URL が 2 秒以内に答えませんでした")},
        {"huge", QStringLiteral("時刻認証局の答えが大きすぎます（1 MiB まで）")},
        {"elsewhere", QStringLiteral("時刻認証局 URL から別のところ（http://127.0.0.2:%1/）へ転送されました。転送には従いません").arg(port)},
        {"loop", QStringLiteral("時刻認証局 URL の転送が続きすぎます（4 回、最後は http://127.0.0.1:%1/loop）").arg(port)},
        {"busy", QStringLiteral("時刻認証局が HTTP 503 を返しました（URL）")},
        {"untrusted", QStringLiteral("時刻認証局の証明書を信頼できません: ")},
        {"broken", QStringLiteral("時刻認証局の答えを使えません: 時刻認証の署名が壊れています")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        const QString url = QStringLiteral("http://127.0.0.1:%1/%2").arg(port, QLatin1String(c.path));
        const QString said = QString(c.said).replace(QStringLiteral("URL"), url);
        const QStringList asked{"--tsa", url, "--tsa-timeout", "2", "--tsa-trust", path("ca.pem")};
        const QString refused = QStringLiteral("refused-%1.pdf").arg(QLatin1String(c.path));
        const InProcessRun run = sign("form.pdf", refused, "me.p12", "secret\n", asked);
        EXPECT_EQ(run.code, cli::WriteFailed);
        EXPECT_TRUE(run.errors.startsWith(QStringLiteral("--tsa: ") + said)) << run.errors.toStdString();
        EXPECT_FALSE(QFile::exists(path(refused)));

        const QString plain = QStringLiteral("plain-%1.pdf").arg(QLatin1String(c.path));
        const InProcessRun optional = sign("form.pdf", plain, "me.p12", "secret\n", QStringList(asked) << "--tsa-optional");
        ASSERT_EQ(optional.code, cli::Success) << optional.errors.toStdString();
        EXPECT_TRUE(optional.errors.contains(QStringLiteral("時刻認証なしで署名しました（") + said)) << optional.errors.toStdString();
        const InProcessRun verified = runInProcess({"--verify", path(plain), "--trust", path("ca.pem")});
        EXPECT_EQ(verified.code, cli::Success) << verified.said.toStdString();
        EXPECT_TRUE(verified.said.contains(QStringLiteral("時刻認証: なし"))) << verified.said.toStdString();
    }
    const struct {
        QStringList more;
        const char *said;
    } misused[] = {
        {{"--tsa-timeout", "0"}, "--tsa-timeout: '0' は 1 から 600 までの秒数ではありません"},
        {{"--tsa-timeout", "601"}, "--tsa-timeout: '601' は 1 から 600 までの秒数ではありません"},
        {{"--tsa-trust", path("none.pem")}, "--tsa-trust: 証明書のファイル "},
    };
    for (const auto &c : misused) {
        SCOPED_TRACE(c.said);
        const InProcessRun run = sign("form.pdf", "never.pdf", "me.p12", "secret\n", QStringList{"--tsa", "http://127.0.0.1:1/"} << c.more);
        EXPECT_EQ(run.code, cli::UsageError);
        EXPECT_TRUE(run.errors.contains(QString::fromUtf8(c.said))) << run.errors.toStdString();
        EXPECT_FALSE(QFile::exists(path("never.pdf")));
    }
}

// A batch signs each row with its own key, the password of each key read
// once from standard input in the order the keys first come: the rows of
// one PDF become an approval route, each signature over what came before
// and all still valid; a key that cannot sign writes none of that PDF.
TEST_F(SigningTest, ABatchSignsEachRowWithItsKeyInTurn) {
    signer("chief", "/CN=鈴木 次郎", "30", "signer");
    QDir().mkpath(path("out"));
    const QString form = path("form.pdf"), me = path("me.p12"), chief = path("chief.p12");
    write("route.csv", QStringLiteral("pdf,x,y,sign,upper,output\n"
                                      "%1,40,40,%2,担当,route.pdf\n"
                                      "%1,70,40,,受付,route.pdf\n"
                                      "%1,100,40,%3,課長,route.pdf\n"
                                      "%1,130,40,%2,部長,route.pdf\n"
                                      "%1,40,40,%3,,other.pdf\n")
                           .arg(form, me, chief)
                           .toUtf8());
    const InProcessRun run = runWithInput({"--batch", path("route.csv"), "--output-dir", path("out")}, "secret\nsecret\n");
    ASSERT_EQ(run.code, cli::Success) << run.errors.toStdString();
    EXPECT_TRUE(content("out/route.pdf").startsWith(content("form.pdf")));
    EXPECT_EQ(qpdfCheck(path("out/route.pdf")), QString());
    // pdfsig checks a certificate it meets a second time in one file as an
    // "Unknown issue" (signatures pdfsig makes itself show the same): two
    // signers, two trusted.
    EXPECT_EQ(pdfsigSays("out/route.pdf", {{"Signature is Valid.", 3}, {"Certificate is Trusted.", 2}}), QString());
    EXPECT_EQ(pdfsigSays("out/other.pdf", {{"Signature is Valid.", 1}, {QStringLiteral("Common Name: 鈴木 次郎"), 1}}), QString());
    // The unsigned stamp after the first signature is an annotation to look at.
    const InProcessRun verified = runInProcess({"--verify", path("out/route.pdf"), "--trust", path("ca.pem")});
    EXPECT_EQ(verified.code, cli::SignatureNeedsLook) << verified.said.toStdString();
    EXPECT_EQ(verified.said.count(QStringLiteral("署名: 正しい")), 3) << verified.said.toStdString();
    EXPECT_EQ(verified.said.count(QStringLiteral("注釈の追加: ")), 1) << verified.said.toStdString();
    EXPECT_EQ(verified.said.count(QStringLiteral("判定: 有効")), 2) << verified.said.toStdString();
    EXPECT_EQ(verified.said.count(QStringLiteral("署名者: CN=鈴木 次郎")), 1) << verified.said.toStdString();
    const InProcessRun stamps = runInProcess({"--list-stamps", path("out/route.pdf")});
    EXPECT_EQ(stamps.said.count(QStringLiteral("受付")), 1) << "the unsigned row is a stamp: " << stamps.said.toStdString();
    EXPECT_EQ(QDir(path("out")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 2) << "no scratch file left";

    // The second key's password wrong: that row says why, its PDF's other rows that they wait for it.
    QDir(path("out")).removeRecursively();
    QDir().mkpath(path("out"));
    const InProcessRun wrong = runWithInput({"--batch", path("route.csv"), "--output-dir", path("out")}, "secret\nwrong\n");
    EXPECT_EQ(wrong.code, cli::WriteFailed);
    EXPECT_TRUE(wrong.errors.contains(QStringLiteral("line 4: sign: 鍵のパスワードが違います"))) << wrong.errors.toStdString();
    EXPECT_TRUE(wrong.errors.contains(QStringLiteral("line 2: pdf: 同じ PDF の line 4 を押印できないため"))) << wrong.errors.toStdString();
    EXPECT_TRUE(wrong.errors.contains(QStringLiteral("line 6: sign: 鍵のパスワードが違います"))) << wrong.errors.toStdString();
    EXPECT_EQ(QDir(path("out")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 0) << "nothing written, no scratch file left";

    // A middle row that cannot go in (no key file, no place): none of the route is written.
    const struct {
        QString middleRow, said;
    } badMiddles[] = {
        {QStringLiteral("%1,70,40,%2,受付,route.pdf").arg(form, path("nokey.p12")),
         QStringLiteral("line 3: sign: 鍵のファイル %1 を開けません").arg(path("nokey.p12"))},
        {QStringLiteral("%1,abc,40,,受付,route.pdf").arg(form), QStringLiteral("line 3: x: 'abc' は mm の数ではありません")},
    };
    for (const auto &bad : badMiddles) {
        QDir(path("out")).removeRecursively();
        QDir().mkpath(path("out"));
        write("bad.csv", QStringLiteral("pdf,x,y,sign,upper,output\n%1,40,40,%2,担当,route.pdf\n%3\n%1,100,40,%4,課長,route.pdf\n")
                             .arg(form, me, bad.middleRow, chief)
                             .toUtf8());
        const InProcessRun refused = runWithInput({"--batch", path("bad.csv"), "--output-dir", path("out")}, "secret\nsecret\n");
        EXPECT_EQ(refused.code, cli::WriteFailed) << refused.errors.toStdString();
        EXPECT_TRUE(refused.errors.contains(bad.said)) << refused.errors.toStdString();
        for (const char *waiting : {"line 2: pdf: 同じ PDF の line 3 を押印できないため", "line 4: pdf: 同じ PDF の line 3 を押印できないため"})
            EXPECT_TRUE(refused.errors.contains(QString::fromUtf8(waiting))) << refused.errors.toStdString();
        EXPECT_EQ(QDir(path("out")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 0)
            << "nothing of the route written";
    }
}

// Signing onto a full disk (a real small file system): every way of writing
// a signed PDF says the disk is full, as the system said it, and keeps the
// file that was there; nothing is left beside it.
TEST_F(SigningTest, SigningOntoAFullDiskSaysSoAndKeepsWhatWasThere) {
    SmallFileSystem disk;
    if (!disk.mounted())
        GTEST_SKIP() << disk.skipReason();
    const QString out = disk.path("out"), form = path("form.pdf"), me = path("me.p12");
    ASSERT_TRUE(QDir().mkpath(out));
    const QByteArray old(300, 'o');
    for (const char *name : {"route.pdf", "old.pdf"}) {
        QFile f(out + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(old);
    }
    ASSERT_TRUE(QFile::copy(form, out + "/in.pdf"));
    write("route.csv", QStringLiteral("pdf,x,y,sign,upper,output\n%1,40,40,%2,担当,route.pdf\n%1,70,40,%2,課長,route.pdf\n")
                           .arg(form, me)
                           .toUtf8());
    disk.fill();
    const struct {
        QStringList args;
        const char *kept; // in the full folder; empty content: must not be there
        QByteArray content;
    } cases[] = {
        {{"--batch", path("route.csv"), "--output-dir", out}, "route.pdf", old},
        {{"--stamp-pdf", form, "--sign", me, "-o", out + "/new.pdf"}, "new.pdf", {}},
        {{"--stamp-pdf", form, "--sign", me, "-o", out + "/old.pdf"}, "old.pdf", old},
        {{"--stamp-pdf", out + "/in.pdf", "--sign", me, "-o", out + "/in.pdf"}, "in.pdf", content("form.pdf")},
        {{"--stamp-pdf", form, "-o", out + "/new.pdf"}, "new.pdf", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const InProcessRun run = runWithInput(c.args, "secret\n");
        EXPECT_EQ(run.code, cli::WriteFailed) << run.errors.toStdString();
        EXPECT_TRUE(run.errors.contains(QStringLiteral("ディスクに空きがありません"))) << run.errors.toStdString();
        EXPECT_FALSE(run.errors.contains(QStringLiteral("未知のエラー")) || run.errors.contains(QStringLiteral("Unknown error")))
            << run.errors.toStdString();
        QFile kept(out + "/" + c.kept);
        if (c.content.isEmpty()) {
            EXPECT_FALSE(kept.exists());
        } else {
            ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
            EXPECT_EQ(kept.readAll(), c.content);
        }
        EXPECT_EQ(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList({"in.pdf", "old.pdf", "route.pdf"}))
            << "nothing left beside them";
    }
}

// A key that never leaves its token: SoftHSM2 initialised by the test, the
// key and its certificate put on it, signed through its PKCS#11 module with
// the PIN from standard input, with a time stamp too; a wrong PIN signs nothing.
TEST_F(SigningTest, AKeyOnAPkcs11Token) {
    if (checksOnHost()) { // libp11 is not built for Windows
        const InProcessRun run = runWithInput({"--stamp-pdf", path("form.pdf"), "--sign", "pkcs11:C:/card/pkcs11.dll",
                                               "-o", path("never.pdf")}, "1234\n");
        EXPECT_EQ(run.code, cli::UsageError);
        EXPECT_TRUE(run.errors.startsWith(QStringLiteral("--sign: この SEALDAY はトークン（PKCS#11）の鍵で署名できません")))
            << run.errors.toStdString();
        EXPECT_FALSE(QFile::exists(path("never.pdf")));
        return;
    }
    const QString module = QStringLiteral("/usr/lib/softhsm/libsofthsm2.so");
    if (!QFileInfo::exists(module) || tool("softhsm2-util").isEmpty() || tool("pkcs11-tool").isEmpty())
        FAIL() << "softhsm2 and opensc are not installed (the test command installs them)";
    QDir().mkpath(path("tokens"));
    write("softhsm2.conf", ("directories.tokendir = " + path("tokens") + "\nobjectstore.backend = file\nlog.level = ERROR\n").toUtf8());
    const ScopedEnvironment conf("SOFTHSM2_CONF", path("softhsm2.conf").toLocal8Bit());
    const auto mustTool = [&](const char *name, const QStringList &args) {
        const ToolRun r = runTool(tool(name), args);
        ASSERT_EQ(r.code, 0) << name << " " << args.join(' ').toStdString() << ": " << r.err.toStdString();
    };
    const auto newToken = [&](const char *token) {
        mustTool("softhsm2-util", {"--init-token", "--free", "--label", token, "--pin", "1234", "--so-pin", "5678"});
    };
    // A key (PKCS#8) and a certificate (DER) under one id and label on a token.
    const auto addKey = [&](const char *token, const char *key, const char *cert, const char *id, const char *label) {
        mustTool("softhsm2-util", {"--import", path(key), "--token", token, "--label", label, "--id", id, "--pin", "1234"});
        mustTool("pkcs11-tool", {"--module", module, "--token-label", token, "--login", "--pin", "1234", "--write-object",
                                 path(cert), "--type", "cert", "--id", id, "--label", label});
    };
    newToken("sealday");
    mustRun({"pkcs8", "-topk8", "-nocrypt", "-in", path("me.key"), "-out", path("me.p8")});
    mustRun({"x509", "-in", path("me.pem"), "-outform", "DER", "-out", path("me.der")});
    addKey("sealday", "me.p8", "me.der", "01", "me");

    const QString url = startTimeStampAuthority();
    const QString token = QStringLiteral("pkcs11:%1;token=sealday").arg(module);
    const InProcessRun run = runWithInput({"--stamp-pdf", path("form.pdf"), "--sign", token, "--tsa", url, "--tsa-trust", path("ca.pem"), "-o", path("token.pdf")}, "1234\n");
    ASSERT_EQ(run.code, cli::Success) << run.errors.toStdString();
    EXPECT_EQ(pdfsigSays("token.pdf", {{"Signature is Valid.", 1}, {"Certificate is Trusted.", 1}}), QString());
    const InProcessRun verified = runInProcess({"--verify", path("token.pdf"), "--trust", path("ca.pem")});
    EXPECT_EQ(verified.code, cli::Success);
    EXPECT_TRUE(verified.said.contains(QStringLiteral("署名者: O=テスト,CN=佐藤 一郎"))) << verified.said.toStdString();
    EXPECT_FALSE(verified.said.contains(QStringLiteral("時刻認証: なし"))) << "B-T";
    EXPECT_EQ(signedAttributesProblem(path("token.pdf")), QString());
    EXPECT_EQ(opensslVerifies("token.pdf"), QString()) << "signed by the worker";

    // A second certificate with its key on the token: which one signs is then asked for by ;cert=.
    signer("chief", "/CN=鈴木 次郎", "30", "signer");
    mustRun({"pkcs8", "-topk8", "-nocrypt", "-in", path("chief.key"), "-out", path("chief.p8")});
    mustRun({"x509", "-in", path("chief.pem"), "-outform", "DER", "-out", path("chief.der")});
    addKey("sealday", "chief.p8", "chief.der", "02", "chief");
    const InProcessRun two = runWithInput({"--stamp-pdf", path("form.pdf"), "--sign", token, "-o", path("never.pdf")}, "1234\n");
    EXPECT_EQ(two.code, cli::UsageError);
    EXPECT_TRUE(two.errors.startsWith(QStringLiteral("--sign: トークンに署名に使える証明書が 2 枚あります"))) << two.errors.toStdString();
    EXPECT_TRUE(two.errors.contains(QStringLiteral("CN=鈴木 次郎（chief）"))) << two.errors.toStdString();
    for (const QString &which : {QStringLiteral("chief"), QStringLiteral("鈴木")}) {
        const InProcessRun chosen =
            runWithInput({"--stamp-pdf", path("form.pdf"), "--sign", token + ";cert=" + which, "-o", path("chief.pdf")}, "1234\n");
        ASSERT_EQ(chosen.code, cli::Success) << chosen.errors.toStdString();
        EXPECT_TRUE(runInProcess({"--verify", path("chief.pdf")}).said.contains(QStringLiteral("署名者: CN=鈴木 次郎")));
    }
    const InProcessRun missing =
        runWithInput({"--stamp-pdf", path("form.pdf"), "--sign", token + ";cert=nobody", "-o", path("never.pdf")}, "1234\n");
    EXPECT_TRUE(missing.errors.startsWith(QStringLiteral("--sign: トークンに証明書 'nobody' がありません"))) << missing.errors.toStdString();

    const InProcessRun wrong = runWithInput({"--stamp-pdf", path("form.pdf"), "--sign", token, "-o", path("never.pdf")}, "0000\n");
    EXPECT_EQ(wrong.code, cli::UsageError);
    EXPECT_TRUE(wrong.errors.startsWith(QStringLiteral("--sign: トークンの PIN が違います"))) << wrong.errors.toStdString();
    // The window asks for a PIN again on the kind of refusal, as for a
    // file's password; the key it opened to show who signs signs later.
    pdfstamp::SealSigning onToken;
    onToken.tokenModule = module;
    onToken.tokenLabel = QStringLiteral("sealday");
    onToken.tokenCertificate = QStringLiteral("me");
    onToken.password = QStringLiteral("0000");
    try {
        pdfstamp::functions().openSigner(onToken);
        ADD_FAILURE() << "opened with a wrong PIN";
    } catch (const pdfstamp::PdfProblem &problem) {
        EXPECT_EQ(problem.keyFault, pdfstamp::PdfProblem::KeyFault::WrongPassword) << problem.message().toStdString();
    }
    onToken.password = QStringLiteral("1234");
    EXPECT_TRUE(pdfstamp::functions().openSigner(onToken).contains(QStringLiteral("佐藤 一郎")));
    EXPECT_NE(onToken.openedKey, nullptr);
    const InProcessRun none = runWithInput({"--stamp-pdf", path("form.pdf"), "--sign", QStringLiteral("pkcs11:%1;token=other").arg(module),
                                            "-o", path("never.pdf")}, "1234\n");
    EXPECT_TRUE(none.errors.startsWith(QStringLiteral("--sign: トークン 'other' がありません"))) << none.errors.toStdString();
    EXPECT_FALSE(QFile::exists(path("never.pdf")));

    // An EC key on a token of its own: the worker's ECDSA signature reaches the CMS whole.
    mustRun({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", path("ec.key"), "-out",
             path("ec.csr"), "-subj", "/CN=高橋 三郎", "-utf8", "-config", path("ext.cnf")});
    mustRun({"x509", "-req", "-in", path("ec.csr"), "-CA", path("ca.pem"), "-CAkey", path("ca.key"), "-CAcreateserial", "-out",
             path("ec.pem"), "-days", "30", "-extfile", path("ext.cnf"), "-extensions", "signer"});
    mustRun({"pkcs8", "-topk8", "-nocrypt", "-in", path("ec.key"), "-out", path("ec.p8")});
    mustRun({"x509", "-in", path("ec.pem"), "-outform", "DER", "-out", path("ec.der")});
    newToken("ec");
    addKey("ec", "ec.p8", "ec.der", "03", "ec");
    const InProcessRun ec =
        runWithInput({"--stamp-pdf", path("form.pdf"), "--sign", QStringLiteral("pkcs11:%1;token=ec").arg(module), "-o", path("ec.pdf")}, "1234\n");
    ASSERT_EQ(ec.code, cli::Success) << ec.errors.toStdString();
    EXPECT_EQ(pdfsigSays("ec.pdf", {{"Signature is Valid.", 1}, {"Certificate is Trusted.", 1}}), QString());
    EXPECT_EQ(opensslVerifies("ec.pdf"), QString());

    // A token whose certificate and key under one label do not belong together
    // (佐藤's certificate, 鈴木's key): the signature made is checked before
    // anything is written, and refused, naming the certificate.
    newToken("mixed");
    addKey("mixed", "chief.p8", "me.der", "04", "me");
    const InProcessRun mixed =
        runWithInput({"--stamp-pdf", path("form.pdf"), "--sign", QStringLiteral("pkcs11:%1;token=mixed").arg(module), "-o", path("mixed.pdf")}, "1234\n");
    EXPECT_NE(mixed.code, cli::Success);
    EXPECT_TRUE(mixed.errors.contains(QStringLiteral("佐藤 一郎"))) << mixed.errors.toStdString();
    EXPECT_FALSE(QFile::exists(path("mixed.pdf")));
}

#ifdef SEALDAY_PKCS11_CRASH
// A token's module runs in a worker of SEALDAY's: one that hands back no
// function list, crashes or hangs is refused, naming it, and SEALDAY goes
// on (in process here), writing nothing; the window's way is refused too.
TEST_F(SigningTest, ABrokenPkcs11ModuleIsRefused) {
    const ScopedEnvironment shortWait("SEALDAY_TOKEN_TIMEOUT", "2");
    // The sanitized build's worker would report the crash and exit instead of dying of it.
    const ScopedEnvironment plainCrash("ASAN_OPTIONS", qgetenv("ASAN_OPTIONS") + ":handle_segv=0");
    const struct {
        const char *module;
        const char *said; // after the module's name
    } cases[] = {
        {SEALDAY_PKCS11_NULL_LIST, " は関数の一覧を返しません"},
        {SEALDAY_PKCS11_CRASH, " が異常終了しました（シグナル 11）"},
        {SEALDAY_PKCS11_HANG, " が 2 秒以内に答えません"},
    };
    for (const auto &c : cases) {
        const QString module = QString::fromUtf8(c.module);
        const QString said = QStringLiteral("--sign: トークンのモジュール ") + module + QString::fromUtf8(c.said);
        const InProcessRun run =
            runWithInput({"--stamp-pdf", path("form.pdf"), "--sign", "pkcs11:" + module, "-o", path("never.pdf")}, "1234\n");
        EXPECT_EQ(run.code, cli::UsageError) << run.errors.toStdString();
        EXPECT_TRUE(run.errors.startsWith(said)) << run.errors.toStdString();
        EXPECT_FALSE(QFile::exists(path("never.pdf")));
        pdfstamp::SealSigning onToken;
        onToken.tokenModule = module;
        onToken.password = QStringLiteral("1234");
        try {
            pdfstamp::functions().openSigner(onToken);
            ADD_FAILURE() << "opened " << c.module;
        } catch (const pdfstamp::PdfProblem &problem) {
            EXPECT_EQ(problem.keyFault, pdfstamp::PdfProblem::KeyFault::Token) << problem.message().toStdString();
            EXPECT_TRUE(problem.message().contains(module)) << problem.message().toStdString();
        }
    }
}
#endif


// A key in Windows' certificate store signs there (no password on the
// command line: the store asks for what it needs); one that is not there, or
// a store on a system without one, is refused with nothing written. Under
// Wine the key is a CryptoAPI one, as Wine imports PKCS#12 files.
TEST_F(SigningTest, AKeyInTheWindowsCertificateStore) {
#ifdef _WIN32
    const TestCertificateStore store(QStringLiteral("SEALDAY-Test-%1").arg(QCoreApplication::applicationPid()),
                                     content("me.p12"), QStringLiteral("secret"));
    ASSERT_EQ(store.added(), 1);
    const InProcessRun run = runInProcess({"--stamp-pdf", path("form.pdf"), "--sign", "store:", "-o", path("store.pdf")});
    ASSERT_EQ(run.code, cli::Success) << run.errors.toStdString();
    EXPECT_TRUE(content("store.pdf").startsWith(content("form.pdf")));
    EXPECT_EQ(pdfsigSays("store.pdf", {{"Signature is Valid.", 1}, {"Certificate is Trusted.", 1},
                                       {QStringLiteral("Signer Certificate Common Name: 佐藤 一郎"), 1}}),
              QString());
    EXPECT_EQ(opensslVerifies("store.pdf"), QString());
    const InProcessRun verified = runInProcess({"--verify", path("store.pdf"), "--trust", path("ca.pem")});
    EXPECT_EQ(verified.code, cli::Success);
    EXPECT_TRUE(verified.said.contains(QStringLiteral("署名者: O=テスト,CN=佐藤 一郎"))) << verified.said.toStdString();
    const InProcessRun byName = runInProcess({"--stamp-pdf", path("form.pdf"), "--sign", "store:佐藤", "-o", path("named.pdf")});
    EXPECT_EQ(byName.code, cli::Success) << byName.errors.toStdString();
    const struct {
        const char *key;
        const char *said;
    } refused[] = {{"store:鈴木", "--sign: 証明書ストアに '鈴木' の証明書がありません"}};
#else
    const struct {
        const char *key;
        const char *said;
    } refused[] = {{"store:", "--sign: 証明書ストア（store:）は Windows のものです"}};
#endif
    for (const auto &c : refused) {
        const InProcessRun run = runInProcess({"--stamp-pdf", path("form.pdf"), "--sign", QString::fromUtf8(c.key), "-o", path("never.pdf")});
        EXPECT_EQ(run.code, cli::UsageError);
        EXPECT_TRUE(run.errors.startsWith(QString::fromUtf8(c.said))) << run.errors.toStdString();
        EXPECT_FALSE(QFile::exists(path("never.pdf")));
    }
}

// The Windows run's keys, its CA and pdfsig's database, made here for it
// (Wine has no openssl): run by the Windows build's host.inputs.
TEST_F(SigningTest, KeysForTheWindowsRun) {
    if (checksOnHost() || hostInputs().isEmpty())
        GTEST_SKIP() << "makes the keys of the Windows run in SEALDAY_HOST_INPUTS";
    signer("chief", "/CN=鈴木 次郎", "30", "signer");
    signer("old", "/CN=期限切れ", "-1", "signer");
    signer("cipher", "/CN=暗号化だけ", "30", "encipher");
    signer("yamada", "/CN=山田 太郎", "30", "signer");
    signer("nocn", "/O=テスト/OU=経理", "30", "signer");
    legacySigner();
    const QString to = hostKeys();
    QDir(to).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(to));
    for (const char *name : {"ca.pem", "me.p12", "chief.p12", "old.p12", "cipher.p12", "yamada.p12", "nocn.p12", "legacy.p12"})
        ASSERT_TRUE(QFile::copy(path(name), to + QLatin1Char('/') + QLatin1String(name))) << name;
    makeNssDatabase(to + QStringLiteral("/nss"), path("ca.pem"));
    ASSERT_TRUE(QFileInfo::exists(to + QStringLiteral("/nss/cert9.db")));
}

