// The seal as a PDF digital signature: PAdES (ETSI.CAdES.detached) made
// with a PKCS#12 key, checked by SEALDAY and by tools that share no code
// with it (pdfsig with NSS, openssl cms over the byte ranges). The test CA
// and its certificates are made here by OpenSSL's command line.
#include "cli/commandline.h"
#include "inprocesscli.h"
#include "pdftesting.h"
#include "teststore.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QProcess>
#include <QRegularExpression>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace pdftesting;

namespace {

const char kConfig[] = "[req]\ndistinguished_name=dn\n[dn]\n"
                       "[sealca]\nbasicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n"
                       "[signer]\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,nonRepudiation\n"
                       "[encipher]\nbasicConstraints=CA:FALSE\nkeyUsage=critical,keyEncipherment\n"
                       "[stamper]\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                       "extendedKeyUsage=critical,timeStamping\n";

// A time-stamp authority on 127.0.0.1 for the test: HTTP POSTs of RFC 3161
// queries answered by `openssl ts -reply`. Prints its port, then serves at
// most 20 queries or a minute, whichever ends first.
const char kAuthority[] = R"(import http.server, subprocess, sys, tempfile, os, time
config, folder = sys.argv[1], sys.argv[2]
class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers.get('Content-Length', 0)))
        q, r = os.path.join(folder, 'q.der'), os.path.join(folder, 'r.der')
        open(q, 'wb').write(query)
        subprocess.run(['openssl', 'ts', '-reply', '-config', config, '-queryfile', q, '-out', r], check=True, capture_output=True)
        answer = open(r, 'rb').read()
        self.send_response(200)
        self.send_header('Content-Type', 'application/timestamp-reply')
        self.send_header('Content-Length', str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(('127.0.0.1', 0), Handler)
server.timeout = 1
print(server.server_address[1], flush=True)
end = time.time() + 60
for _ in range(20):
    if time.time() > end:
        break
    server.handle_request()
)";

class SigningTest : public ::testing::Test, protected TestFolder {
protected:
    void SetUp() override {
        if (!QFontDatabase::hasFamily(QStringLiteral("IPAPGothic")))
            GTEST_SKIP() << "fonts-ipafont-gothic is not installed";
        write("form.pdf", makeDocument(1));
        if (checksOnHost()) { // under Wine, which has no openssl: the keys the host made
            const QString from = hostKeys();
            if (hostInputs().isEmpty() || !QFileInfo::exists(from + "/me.p12"))
                FAIL() << "the host's SigningTest.KeysForTheWindowsRun makes the keys (SEALDAY_HOST_INPUTS)";
            for (const QString &name : QDir(from).entryList(QDir::Files))
                QFile::copy(from + QLatin1Char('/') + name, path(name));
            return;
        }
        for (const char *name : {"openssl", "pdfsig", "certutil", "qpdf"})
            if (tool(name).isEmpty())
                FAIL() << name << " is not installed (the test command installs it)";
        write("ext.cnf", kConfig);
        mustRun({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", path("ca.key"), "-out", path("ca.pem"), "-subj",
                 "/CN=SEALDAY Test CA", "-days", "30", "-extensions", "sealca", "-config", path("ext.cnf")});
        signer("me", "/CN=佐藤 一郎/O=テスト", "30", "signer");
    }
    static QString hostKeys() { return hostInputs() + QStringLiteral("/signing"); }
    void mustRun(const QStringList &args) {
        const ToolRun r = runTool(tool("openssl"), args);
        ASSERT_EQ(r.code, 0) << args.join(' ').toStdString() << ": " << r.err.toStdString();
    }
    // A PKCS#12 file NAME.p12 (password "secret") with a key and a certificate
    // the CA issued; under Wine, the host made it.
    void signer(const QString &name, const QString &subject, const QString &days, const QString &extensions) {
        if (checksOnHost())
            return;
        mustRun({"req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", path(name + ".key"), "-out", path(name + ".csr"),
                 "-subj", subject, "-utf8", "-config", path("ext.cnf")});
        mustRun({"x509", "-req", "-in", path(name + ".csr"), "-CA", path("ca.pem"), "-CAkey", path("ca.key"),
                 "-CAcreateserial", "-out", path(name + ".pem"), "-days", days, "-extfile", path("ext.cnf"), "-extensions",
                 extensions});
        mustRun({"pkcs12", "-export", "-inkey", path(name + ".key"), "-in", path(name + ".pem"), "-certfile", path("ca.pem"),
                 "-out", path(name + ".p12"), "-passout", "pass:secret"});
    }
    // The command line with `input` on its standard input (the key's password).
    InProcessRun runWithInput(QStringList args, const QByteArray &input) {
        const StandardInputFrom in(input);
        return runInProcess(std::move(args));
    }
    InProcessRun sign(const QString &from, const QString &to, const QString &key = QStringLiteral("me.p12"),
                      const QByteArray &password = "secret\n", const QStringList &more = {}) {
        return runWithInput(QStringList{"--stamp-pdf", path(from), "--sign", path(key), "-o", path(to)} << more, password);
    }
    // The NSS database pdfsig checks with, the test CA trusted in it.
    QString nss() {
        if (checksOnHost())
            return QStringLiteral("sql:") + hostKeys() + QStringLiteral("/nss");
        if (!QFileInfo::exists(path("nss/cert9.db")))
            makeNssDatabase(path("nss"), path("ca.pem"));
        return QStringLiteral("sql:") + path("nss");
    }
    static void makeNssDatabase(const QString &folder, const QString &ca) {
        QDir().mkpath(folder);
        runTool(tool("certutil"), {"-N", "-d", "sql:" + folder, "--empty-password"});
        runTool(tool("certutil"), {"-A", "-d", "sql:" + folder, "-n", "ca", "-t", "CT,C,C", "-i", ca});
    }
    // pdfsig says each phrase so many times.
    QString pdfsigSays(const QString &file, const std::vector<std::pair<QString, int>> &phrases) {
        return pdfsigSaysCheck(path(file), nss(), phrases);
    }
    // openssl cms over the last signature's byte ranges: empty when it verifies (or, `holds` false, when it does not).
    QString opensslVerifies(const QString &file, bool holds = true) {
        return opensslCmsCheck(path(file), checksOnHost() ? hostKeys() + QStringLiteral("/ca.pem") : path("ca.pem"), holds);
    }
    // The test's own time-stamp authority, its certificate issued by the test CA: its URL.
    QString startTimeStampAuthority() {
        signer("tsa", "/CN=SEALDAY Test TSA", "30", "stamper");
        write("tsaserial", "01\n");
        write("tsa.cnf", ("[tsa]\ndefault_tsa=tsa_config\n[tsa_config]\nserial=" + path("tsaserial") + "\nsigner_cert=" +
                          path("tsa.pem") + "\ncerts=" + path("ca.pem") + "\nsigner_key=" + path("tsa.key") +
                          "\nsigner_digest=sha256\ndefault_policy=1.2.3.4.1\ndigests=sha256\naccuracy=secs:1\n"
                          "ess_cert_id_alg=sha256\n").toUtf8());
        write("authority.py", kAuthority);
        m_authority.start(QStringLiteral("/usr/bin/python3"), {path("authority.py"), path("tsa.cnf"), dir.path()});
        if (!m_authority.waitForReadyRead(20000))
            return {};
        return QStringLiteral("http://127.0.0.1:%1/").arg(QString::fromLatin1(m_authority.readLine()).trimmed());
    }
    void TearDown() override {
        m_authority.kill();
        m_authority.waitForFinished(5000);
    }
    QProcess m_authority;

};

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
                             "信頼: 信頼できる", "範囲: 文書全体"})
        EXPECT_TRUE(verified.said.contains(QString::fromUtf8(line))) << line << "\n" << verified.said.toStdString();
    // Without the test CA the signature still holds, but nobody vouches for it.
    const InProcessRun untrusted = runInProcess({"--verify", path("signed.pdf")});
    EXPECT_EQ(untrusted.code, cli::Success);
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
    EXPECT_EQ(verified.said.count(QStringLiteral("ページの内容は署名のときのまま")), 2) << "later seals are annotations";
    EXPECT_EQ(qpdfCheck(path("step3.pdf")), QString());
}

// An update after the signature that changes what the page shows keeps the
// signature valid for its revision, and --verify says that the page changed.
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
    EXPECT_EQ(verified.code, cli::Success) << verified.said.toStdString();
    EXPECT_TRUE(verified.said.contains(QStringLiteral("署名: 正しい"))) << verified.said.toStdString();
    EXPECT_TRUE(verified.said.contains(QStringLiteral("（ページの内容が署名の後に変わっています）"))) << verified.said.toStdString();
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
    const struct {
        const char *key;
        QByteArray password;
        const char *said;
    } cases[] = {
        {"me.p12", "wrong\n", "--sign: 鍵のパスワードが違います"},
        {"me.p12", "", "--sign: 標準入力に行がありません"},
        {"old.p12", "secret\n", "--sign: 証明書（CN=期限切れ）の有効期限が切れています"},
        {"cipher.p12", "secret\n", "--sign: 証明書（CN=暗号化だけ）の鍵は署名に使えません"},
        {"not.p12", "secret\n", "--sign: PKCS#12 のファイルではありません"},
        {"missing.p12", "secret\n", "--sign: 鍵のファイル"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        const InProcessRun run = sign("form.pdf", "never.pdf", QString::fromLatin1(c.key), c.password);
        EXPECT_EQ(run.code, cli::UsageError);
        EXPECT_TRUE(run.errors.startsWith(QString::fromUtf8(c.said))) << run.errors.toStdString();
        EXPECT_FALSE(QFile::exists(path("never.pdf")));
    }
    // One signed seal an update; never drawn into the content.
    const InProcessRun flat = sign("form.pdf", "never.pdf", "me.p12", "secret\n", {"--flatten"});
    EXPECT_TRUE(flat.errors.contains(QStringLiteral("署名付きの印影は本文に埋め込めません"))) << flat.errors.toStdString();
    EXPECT_FALSE(QFile::exists(path("never.pdf")));
}

// B-T: the signature with a time stamp of the test's own authority on
// 127.0.0.1 (a Python responder: Linux only).
TEST_F(SigningTest, ATimeStampFromTheAuthorityMakesItBT) {
    if (checksOnHost())
        GTEST_SKIP() << "the authority is openssl's command line; WinHTTP's request is a platform test";
    const QString url = startTimeStampAuthority();
    ASSERT_FALSE(url.isEmpty()) << "the time-stamp authority did not start";
    const InProcessRun run = sign("form.pdf", "stamped.pdf", "me.p12", "secret\n", {"--tsa", url});
    ASSERT_EQ(run.code, cli::Success) << run.errors.toStdString();
    const InProcessRun verified = runInProcess({"--verify", path("stamped.pdf"), "--trust", path("ca.pem")});
    EXPECT_EQ(verified.code, cli::Success) << verified.said.toStdString();
    static const QRegularExpression stamped(QStringLiteral("時刻認証: (\\S+)"));
    const auto m = stamped.match(verified.said);
    ASSERT_TRUE(m.hasMatch()) << verified.said.toStdString();
    const QDateTime when = QDateTime::fromString(m.captured(1), Qt::ISODate);
    ASSERT_TRUE(when.isValid()) << verified.said.toStdString();
    EXPECT_LT(std::abs(when.secsTo(QDateTime::currentDateTimeUtc())), 300);
    EXPECT_EQ(pdfsigSays("stamped.pdf", {{"Signature is Valid.", 1}}), QString());
    EXPECT_EQ(opensslVerifies("stamped.pdf"), QString());
    // Without --tsa, no time stamp: B-B.
    ASSERT_EQ(sign("form.pdf", "plain.pdf").code, cli::Success);
    EXPECT_TRUE(runInProcess({"--verify", path("plain.pdf")}).said.contains(QStringLiteral("時刻認証: なし")));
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
    const InProcessRun verified = runInProcess({"--verify", path("out/route.pdf"), "--trust", path("ca.pem")});
    EXPECT_EQ(verified.code, cli::Success) << verified.said.toStdString();
    EXPECT_EQ(verified.said.count(QStringLiteral("署名: 正しい")), 3) << verified.said.toStdString();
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
    mustTool("softhsm2-util", {"--init-token", "--free", "--label", "sealday", "--pin", "1234", "--so-pin", "5678"});
    mustRun({"pkcs8", "-topk8", "-nocrypt", "-in", path("me.key"), "-out", path("me.p8")});
    mustTool("softhsm2-util", {"--import", path("me.p8"), "--token", "sealday", "--label", "me", "--id", "01", "--pin", "1234"});
    mustRun({"x509", "-in", path("me.pem"), "-outform", "DER", "-out", path("me.der")});
    mustTool("pkcs11-tool", {"--module", module, "--token-label", "sealday", "--login", "--pin", "1234", "--write-object",
                             path("me.der"), "--type", "cert", "--id", "01", "--label", "me"});

    const QString url = startTimeStampAuthority();
    const QString token = QStringLiteral("pkcs11:%1;token=sealday").arg(module);
    const InProcessRun run = runWithInput({"--stamp-pdf", path("form.pdf"), "--sign", token, "--tsa", url, "-o", path("token.pdf")}, "1234\n");
    ASSERT_EQ(run.code, cli::Success) << run.errors.toStdString();
    EXPECT_EQ(pdfsigSays("token.pdf", {{"Signature is Valid.", 1}, {"Certificate is Trusted.", 1}}), QString());
    const InProcessRun verified = runInProcess({"--verify", path("token.pdf"), "--trust", path("ca.pem")});
    EXPECT_EQ(verified.code, cli::Success);
    EXPECT_TRUE(verified.said.contains(QStringLiteral("署名者: O=テスト,CN=佐藤 一郎"))) << verified.said.toStdString();
    EXPECT_FALSE(verified.said.contains(QStringLiteral("時刻認証: なし"))) << "B-T";

    // A second certificate with its key on the token: which one signs is then asked for by ;cert=.
    signer("chief", "/CN=鈴木 次郎", "30", "signer");
    mustRun({"pkcs8", "-topk8", "-nocrypt", "-in", path("chief.key"), "-out", path("chief.p8")});
    mustTool("softhsm2-util", {"--import", path("chief.p8"), "--token", "sealday", "--label", "chief", "--id", "02", "--pin", "1234"});
    mustRun({"x509", "-in", path("chief.pem"), "-outform", "DER", "-out", path("chief.der")});
    mustTool("pkcs11-tool", {"--module", module, "--token-label", "sealday", "--login", "--pin", "1234", "--write-object",
                             path("chief.der"), "--type", "cert", "--id", "02", "--label", "chief"});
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
    const InProcessRun none = runWithInput({"--stamp-pdf", path("form.pdf"), "--sign", QStringLiteral("pkcs11:%1;token=other").arg(module),
                                            "-o", path("never.pdf")}, "1234\n");
    EXPECT_TRUE(none.errors.startsWith(QStringLiteral("--sign: トークン 'other' がありません"))) << none.errors.toStdString();
    EXPECT_FALSE(QFile::exists(path("never.pdf")));
}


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
    const QString to = hostKeys();
    QDir(to).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(to));
    for (const char *name : {"ca.pem", "me.p12", "chief.p12", "old.p12", "cipher.p12", "yamada.p12"})
        ASSERT_TRUE(QFile::copy(path(name), to + QLatin1Char('/') + QLatin1String(name))) << name;
    makeNssDatabase(to + QStringLiteral("/nss"), path("ca.pem"));
    ASSERT_TRUE(QFileInfo::exists(to + QStringLiteral("/nss/cert9.db")));
}

