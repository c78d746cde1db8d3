// Revocation in --verify: OCSP and CRLs asked of servers of the test's own
// on 127.0.0.1, and the document's own validation data (/DSS) offline. The
// PKI (a root, an intermediate, an OCSP responder, signers good, revoked
// and pointing at servers that are gone) is made once by OpenSSL's command
// line; its index is what the responder (`openssl ocsp`) answers from.
#include "inprocesscli.h"
#include "pdf/module.h"
#include "pdf/pageitems.h"
#include "pdftesting.h"
#include "pdfupdate.h"
#include "signingfixture.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>

#include <gtest/gtest.h>

using namespace pdftesting;

namespace {

// OCSP (POST /ocsp, answered by `openssl ocsp` from the intermediate's
// index) and files of its folder (GET /NAME: the CRLs) on 127.0.0.1, each
// request noted in requests.log. A second socket listens and never
// answers; a third port was taken and let go, so nothing listens there.
// Prints the three ports, then serves until killed (ten minutes at most).
const char kServer[] = R"(import http.server, os, socket, subprocess, sys, threading, time
folder = sys.argv[1]
def note(line):
    with open(os.path.join(folder, 'requests.log'), 'a') as log:
        log.write(line + '\n')
class Handler(http.server.BaseHTTPRequestHandler):
    def answer(self, body, kind, status=200):
        self.send_response(status)
        self.send_header('Content-Type', kind)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def do_POST(self):
        note('POST ' + self.path)
        query = self.rfile.read(int(self.headers.get('Content-Length', 0)))
        q, r = os.path.join(folder, 'q.der'), os.path.join(folder, 'r.der')
        open(q, 'wb').write(query)
        at = lambda name: os.path.join(folder, name)
        subprocess.run(['openssl', 'ocsp', '-index', at('int-index.txt'), '-CA', at('int.pem'), '-rsigner', at('ocsp.pem'),
                        '-rkey', at('ocsp.key'), '-reqin', q, '-respout', r, '-nmin', '60'], check=True, capture_output=True)
        self.answer(open(r, 'rb').read(), 'application/ocsp-response')
    def do_GET(self):
        note('GET ' + self.path)
        name = os.path.join(folder, os.path.basename(self.path))
        if os.path.isfile(name):
            self.answer(open(name, 'rb').read(), 'application/pkix-crl')
        else:
            self.answer(b'', 'text/plain', 404)
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(('127.0.0.1', 0), Handler)
silent = socket.socket()
silent.bind(('127.0.0.1', 0))
silent.listen(8)
gone = socket.socket()
gone.bind(('127.0.0.1', 0))
gone_port = gone.getsockname()[1]
gone.close()
print('%d %d %d' % (server.server_address[1], silent.getsockname()[1], gone_port), flush=True)
threading.Timer(600, lambda: os._exit(0)).start()
server.serve_forever()
)";

// Two CAs of `openssl ca` (the root, the intermediate) and the extensions
// of each certificate; PORT, SILENT and GONE are the servers' ports.
const char kConfig[] = R"([req]
distinguished_name = dn
[dn]
[root_ca]
database = DIR/root-index.txt
new_certs_dir = DIR
serial = DIR/root-serial
crlnumber = DIR/root-crlnumber
certificate = DIR/root.pem
private_key = DIR/root.key
default_md = sha256
default_days = 30
default_crl_days = 7
policy = any
unique_subject = no
[int_ca]
database = DIR/int-index.txt
new_certs_dir = DIR
serial = DIR/int-serial
crlnumber = DIR/int-crlnumber
certificate = DIR/int.pem
private_key = DIR/int.key
default_md = sha256
default_days = 30
default_crl_days = 7
policy = any
unique_subject = no
[any]
commonName = supplied
[root]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
[int]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
crlDistributionPoints = URI:http://127.0.0.1:PORT/root.crl
[ocsp]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = critical,OCSPSigning
[good]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature,nonRepudiation
authorityInfoAccess = OCSP;URI:http://127.0.0.1:PORT/ocsp
[listed]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature,nonRepudiation
crlDistributionPoints = URI:http://127.0.0.1:PORT/int.crl
[gone]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature,nonRepudiation
authorityInfoAccess = OCSP;URI:http://127.0.0.1:GONE/ocsp
[silent]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature,nonRepudiation
authorityInfoAccess = OCSP;URI:http://127.0.0.1:SILENT/ocsp
[stamper]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = critical,timeStamping
authorityInfoAccess = OCSP;URI:http://127.0.0.1:PORT/ocsp
[self]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature,nonRepudiation
)";

// Holds one PKI, one running server and one set of signed PDFs for the whole suite.
// SetUpTestSuite() builds them once in a temporary folder, and the tests refer to the results by
// bare file name through path(). The CA index and the request log in that folder are shared and
// keep changing as tests run, so a test must compare counts it took itself and must not assume a
// fresh index.
class RevocationTest : public ::testing::Test {
protected:
    // Order matters here: the server starts first because its ports are chosen by the system and
    // end up inside the certificates, then the PKI is issued, then certificates are revoked and
    // the CRLs made, and last the PDFs are signed. Any failure is noted through fail() and leaves
    // s_ready false, which SetUp() turns into a failed assertion in each test.
    static void SetUpTestSuite() {
        if (checksOnHost() || !QFontDatabase::hasFamily(QStringLiteral("IPAPGothic")) || tool("openssl").isEmpty())
            return; // each test says why it is skipped
        s_folder = std::make_unique<QTemporaryDir>();
        s_server = std::make_unique<QProcess>();
        write("server.py", kServer);
        s_server->start(QStringLiteral("/usr/bin/python3"), {path("server.py"), s_folder->path()});
        // One readiness signal may bring only part of a line, so this waits until a whole line is
        // there. A false return covers both a timeout of 20 seconds and a process that ended
        // early; what the script wrote to its error output goes into the message.
        while (!s_server->canReadLine())
            if (!s_server->waitForReadyRead(20000))
                return fail("the test's server did not start: " + s_server->readAllStandardError());
        const QList<QByteArray> ports = s_server->readLine().trimmed().split(' ');
        if (ports.size() != 3)
            return fail("the test's server said no ports");
        write("pki.cnf", QByteArray(kConfig)
                             .replace("DIR", s_folder->path().toUtf8())
                             .replace("PORT", ports.value(0))
                             .replace("SILENT", ports.value(1))
                             .replace("GONE", ports.value(2)));
        // `openssl ca` keeps its state in these files and expects them to exist: an empty index,
        // the next serial number and the next CRL number, the numbers in hexadecimal. Each CA has
        // its own set, and the intermediate's index doubles as the OCSP responder's source.
        for (const char *ca : {"root", "int"}) {
            write(QStringLiteral("%1-index.txt").arg(ca), {});
            write(QStringLiteral("%1-serial").arg(ca), "1000\n");
            write(QStringLiteral("%1-crlnumber").arg(ca), "01\n");
        }
        // The && chain stops at the first step that fails, and the steps depend on each other: the
        // root signs the intermediate, whose int.pem and int.key then issue all the others except
        // the self-signed one. "revoked" and "later" borrow the extensions of [good], so both
        // point at the working OCSP responder. The revocations come before the CRLs, because a CRL
        // lists only what the index holds when it is generated; "later" is still valid at this
        // point and is therefore not in int.crl.
        const bool made =
            key("root") &&
            openssl({"req", "-x509", "-new", "-key", path("root.key"), "-out", path("root.pem"), "-subj",
                     "/CN=SEALDAY Revocation Root", "-days", "30", "-config", path("pki.cnf"), "-extensions", "root"}) &&
            issue("root_ca", "int", "/CN=SEALDAY Revocation CA") && issue("int_ca", "ocsp", "/CN=SEALDAY OCSP Responder") &&
            issue("int_ca", "good", "/CN=Good Signer") && issue("int_ca", "revoked", "/CN=Revoked Signer", "good") &&
            issue("int_ca", "listed", "/CN=Listed Signer") && issue("int_ca", "gone", "/CN=Gone Responder Signer") &&
            issue("int_ca", "silent", "/CN=Silent Responder Signer") &&
            issue("int_ca", "later", "/CN=Later Revoked Signer", "good") && issue("int_ca", "tsa", "/CN=Good TSA", "stamper") &&
            issue("int_ca", "tsarevoked", "/CN=Revoked TSA", "stamper") && selfSigned() &&
            openssl({"ca", "-batch", "-config", path("pki.cnf"), "-name", "int_ca", "-revoke", path("revoked.pem"), "-crl_reason",
                     "keyCompromise"}) &&
            openssl({"ca", "-batch", "-config", path("pki.cnf"), "-name", "int_ca", "-revoke", path("listed.pem"), "-crl_reason",
                     "superseded"}) &&
            openssl({"ca", "-batch", "-config", path("pki.cnf"), "-name", "int_ca", "-revoke", path("tsarevoked.pem"),
                     "-crl_reason", "cACompromise"}) &&
            crl("root_ca", "root.crl") && crl("int_ca", "int.crl");
        // No message is needed here, since the openssl() call that failed has already recorded its
        // command line and error output.
        if (!made)
            return;
        write("form.pdf", makeDocument(1));
        // Signing comes after the revocations, so revoked.pdf and listed.pdf carry signatures made
        // with certificates that were already revoked, while later.pdf is signed with one still in
        // good standing. The command is expected to sign in all these cases; judging the
        // certificate is left to --verify.
        for (const char *name : {"good", "revoked", "listed", "gone", "silent", "later", "self"}) {
            // This is the password issue() and selfSigned() put on the .p12 files. It is set up
            // again for each run, inside the loop, so that every run finds the line unread.
            const StandardInputFrom in("secret\n");
            const InProcessRun run =
                runInProcess({"--stamp-pdf", path("form.pdf"), "--sign", path(QStringLiteral("%1.p12").arg(name)), "-o",
                              path(QStringLiteral("%1.pdf").arg(name))});
            if (run.code != 0)
                return fail(QStringLiteral("signing with %1.p12: %2").arg(name, run.errors).toUtf8());
        }
        // Reached only when everything above succeeded; each early return leaves the flag false.
        s_ready = true;
    }
    static void TearDownTestSuite() {
        // The pointer is null when SetUpTestSuite() returned before creating the process.
        if (s_server) {
            // The script serves until its own ten-minute timer ends it, so it has to be killed.
            // Waiting for its end before the folder goes keeps it from using files that are being
            // deleted.
            s_server->kill();
            s_server->waitForFinished(5000);
        }
        s_server.reset();
        s_folder.reset();
    }
    // The skips must come before the assertion: under those conditions SetUpTestSuite() returned
    // without building anything, so s_ready is false and the tests would fail instead of being
    // skipped.
    void SetUp() override {
        if (checksOnHost())
            GTEST_SKIP() << "under Wine there is no openssl to make the PKI with";
        if (!QFontDatabase::hasFamily(QStringLiteral("IPAPGothic")))
            GTEST_SKIP() << "fonts-ipafont-gothic is not installed";
        ASSERT_TRUE(s_ready) << s_problem.toStdString();
    }

    // Needs s_folder, so it may be called only once SetUpTestSuite() has created it and before
    // TearDownTestSuite() resets it. The same holds for the helpers that build on it.
    static QString path(const QString &name) { return QDir(s_folder->path()).filePath(name); }
    // Replaces a file of the same name. A failure does not stop the caller; it only adds to
    // s_problem.
    static void write(const QString &name, const QByteArray &bytes) {
        QFile file(path(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            fail("cannot write " + name.toUtf8());
    }
    // A file that cannot be opened reads as empty, the same as an empty one, so callers that need
    // content check for that. requestsSeen() relies on it: before the first request there is no
    // log, and the count is 0.
    static QByteArray read(const QString &name) {
        QFile file(path(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Messages accumulate one per line instead of ending the test, because the helpers run in
    // SetUpTestSuite() and in functions that return values. They are shown when an assertion
    // prints s_problem.
    static void fail(const QByteArray &why) { s_problem += QString::fromUtf8(why) + QLatin1Char('\n'); }
    // Returns whether the command succeeded, so that calls can be chained with &&, and records the
    // full command line with its error output when it did not.
    static bool openssl(const QStringList &args) {
        const ToolRun run = runTool(tool("openssl"), args);
        if (run.code != 0)
            fail(("openssl " + args.join(' ') + ": " + run.err).toUtf8());
        return run.code == 0;
    }
    static bool key(const QString &name) {
        return openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", path(name + ".key")});
    }
    // NAME.pem (and NAME.p12, password "secret", with the intermediate)
    // issued by `ca` with the extensions of the section `extensions` (NAME's
    // own by default), valid since two days ago: answers dated yesterday hold.
    static bool issue(const QString &ca, const QString &name, const QString &subject, QString extensions = {}) {
        // The section of the configuration usually has the certificate's own name, for example
        // [listed] for "listed"; "revoked" passes "good" instead, as there is no section
        // [revoked].
        if (extensions.isEmpty())
            extensions = name;
        // Key, request, certificate and PKCS#12 bundle in that order, each reading files the step
        // before wrote. The bundle takes in int.pem, which also works when the intermediate itself
        // is issued: the `ca` step has just written that file.
        return key(name) &&
               openssl({"req", "-new", "-key", path(name + ".key"), "-subj", subject, "-out", path(name + ".csr"), "-config",
                        path("pki.cnf")}) &&
               openssl({"ca", "-batch", "-notext", "-config", path("pki.cnf"), "-name", ca, "-in", path(name + ".csr"), "-out",
                        path(name + ".pem"), "-extensions", extensions, "-startdate", dayText(-2), "-enddate", dayText(30)}) &&
               openssl({"pkcs12", "-export", "-inkey", path(name + ".key"), "-in", path(name + ".pem"), "-certfile",
                        path("int.pem"), "-out", path(name + ".p12"), "-passout", "pass:secret"});
    }
    // The certificate is its own issuer, so `req -x509` makes it without a CA and the bundle holds
    // no intermediate. Its section [self] names neither an OCSP responder nor a CRL.
    static bool selfSigned() {
        return key("self") &&
               openssl({"req", "-x509", "-new", "-key", path("self.key"), "-out", path("self.pem"), "-subj", "/CN=Self Signer",
                        "-days", "30", "-config", path("pki.cnf"), "-extensions", "self"}) &&
               openssl({"pkcs12", "-export", "-inkey", path("self.key"), "-in", path("self.pem"), "-out", path("self.p12"),
                        "-passout", "pass:secret"});
    }
    // The form `openssl ca` takes for -startdate and -enddate, in UTC with a four-digit year: 5
    // March 2030, 07:08:09 becomes 20300305070809Z. A negative number of days lies in the past.
    static QString dayText(int days) {
        return QDateTime::currentDateTimeUtc().addDays(days).toString(QStringLiteral("yyyyMMddHHmmss'Z'"));
    }
    // The CA's CRL in DER, as distribution points serve it.
    static bool crl(const QString &ca, const QString &name) {
        // `openssl ca` writes the CRL as PEM, so a second command converts it. The DER file gets
        // the bare name, such as root.crl, because the server looks up a GET by the last part of
        // its path and the certificates name exactly that.
        return openssl({"ca", "-batch", "-config", path("pki.cnf"), "-name", ca, "-gencrl", "-out", path(name + ".pem")}) &&
               openssl({"crl", "-in", path(name + ".pem"), "-outform", "DER", "-out", path(name)});
    }
    // An OCSP response for NAME.pem, signed by `responder` (its .pem and
    // .key), in DER; made by the clock faketime's `clock` sets, when given.
    static QByteArray ocspResponse(const QString &name, const QString &responder, const QString &clock) {
        // The responder is part of the answer's name, so the answers by "ocsp" and by "self" for
        // the same certificate do not overwrite each other.
        const QString query = path(name + ".ocspq"), answer = path(name + "-" + responder + ".ocsp");
        // Answers a stored request from the CA's index without any network. The validity of three
        // days matters for the shifted clock: an answer made as of yesterday still runs for two
        // more days, so it is not expired when verified, and only its relation to the signing time
        // can count against it.
        QStringList respond{"ocsp",
                            "-index",
                            path("int-index.txt"),
                            "-CA",
                            path("int.pem"),
                            "-rsigner",
                            path(responder + ".pem"),
                            "-rkey",
                            path(responder + ".key"),
                            "-reqin",
                            query,
                            "-respout",
                            answer,
                            "-ndays",
                            "3"};
        // Turns the arguments into those of faketime, which then starts openssl with the shifted
        // clock. With "-86400" the call reads `faketime -f -86400 openssl ocsp …`, one day back.
        if (!clock.isEmpty())
            respond = QStringList{"-f", clock, tool("openssl")} + respond;
        // -issuer has to stand before -cert, since the certificate's identifier in the request is
        // computed with the issuer given so far. Without a nonce in the request there is none for
        // the responder to copy into its answer. This step runs by the real clock; only the answer
        // is dated by `clock`.
        if (!openssl({"ocsp", "-issuer", path("int.pem"), "-cert", path(name + ".pem"), "-reqout", query, "-no_nonce"}))
            return {};
        const ToolRun run = runTool(clock.isEmpty() ? tool("openssl") : tool("faketime"), respond);
        if (run.code != 0)
            fail(("responding: " + run.err).toUtf8());
        return read(name + "-" + responder + ".ocsp");
    }
    // Trusts the suite's root. Tests about an untrusted chain or another trust anchor call
    // runInProcess() themselves.
    static InProcessRun verify(const QString &name, const QStringList &more = {}) {
        return runInProcess(QStringList{"--verify", path(name), "--trust", path("root.pem")} << more);
    }
    // The requests the servers were sent so far.
    static int requestsSeen() { return int(read("requests.log").count('\n')); }

    // Static because the suite's setup and teardown are static and every test, though run on a
    // fixture object of its own, uses the same folder and server.
    static inline std::unique_ptr<QTemporaryDir> s_folder;
    static inline std::unique_ptr<QProcess> s_server;
    static inline bool s_ready = false;
    static inline QString s_problem;
};

// Online: the signer's status from its OCSP responder (a delegated one),
// the intermediate's from the root's CRL, each said in the report.
TEST_F(RevocationTest, OnlineAnswersDecideTheVerdict) {
    struct Case {
        const char *pdf;
        int exitCode;
        std::vector<QString> said;
    };
    // The exit codes tell the outcomes apart: 0 for a signature that holds, 3 for one that is
    // broken, 4 for one whose status could not be settled. The expected words name the reason
    // given at revocation: 鍵の危殆化 is keyCompromise and 新しい証明書への置き換え is superseded. listed.pdf has
    // only a CRL address in its certificate, so its result comes from int.crl, whereas gone.pdf
    // expects a refused connection to be reported.
    const std::vector<Case> cases{
        {"good.pdf",
         0,
         {QStringLiteral("失効確認: 有効（OCSP, "), QStringLiteral("CN=SEALDAY OCSP Responder"), QStringLiteral("判定: 有効")}},
        {"revoked.pdf",
         3,
         {QStringLiteral("失効確認: 失効（"), QStringLiteral("鍵の危殆化"), QStringLiteral("証明書が署名の前に失効しています")}},
        {"listed.pdf", 3, {QStringLiteral("失効確認: 失効（"), QStringLiteral("新しい証明書への置き換え")}},
        {"gone.pdf",
         4,
         {QStringLiteral("失効確認: 確認できない（"), QStringLiteral("接続を断られました"),
          QStringLiteral("証明書の失効を確認できません")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pdf);
        const InProcessRun run = verify(c.pdf);
        EXPECT_EQ(run.code, c.exitCode) << run.said.toStdString() << run.errors.toStdString();
        for (const QString &words : c.said)
            EXPECT_TRUE(run.said.contains(words)) << words.toStdString() << "\n" << run.said.toStdString();
    }
}

// --offline asks nobody, and nor does a chain nobody trusts (its
// certificates name places of anybody's choosing): without the document's
// validation data, the status is not known.
TEST_F(RevocationTest, NobodyIsAskedOfflineOrForAnUntrustedChain) {
    struct Case {
        QStringList args;
        QString said;
    };
    // Both cases use good.pdf, which verifies with 0 when its chain is trusted and the network may
    // be used. The exit code 4 here thus comes from the missing answer alone.
    const std::vector<Case> cases{
        {{"--verify", path("good.pdf"), "--trust", path("root.pem"), "--offline"},
         QStringLiteral("失効確認: 確認できない（ネットワークを使わないので")},
        {{"--verify", path("good.pdf")},
         QStringLiteral("失効確認: 確認できない（信頼できない証明書の示す先には問い合わせません")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        // Taken anew for each case, because the log also holds the requests of tests that ran
        // earlier.
        const int before = requestsSeen();
        const InProcessRun run = runInProcess(c.args);
        EXPECT_EQ(run.code, 4) << run.said.toStdString();
        EXPECT_TRUE(run.said.contains(c.said)) << run.said.toStdString();
        EXPECT_EQ(requestsSeen(), before);
    }
}

// The document's /DSS decides offline, only when its answers hold: an OCSP
// response signed by a responder the issuer did not make stays unused, and
// one that says "good" as of the day before the signature proves nothing of
// the signature's time.
TEST_F(RevocationTest, TheDocumentsValidationDataOffline) {
    struct Case {
        const char *pdf;
        const char *responder;
        QString clock;
        int exitCode;
        QString said;
    };
    // The first two cases show that stored answers decide in both directions. The other two keep
    // good.pdf and spoil one thing each: the answer is signed by "self", which the intermediate
    // did not issue, or it is dated 86400 seconds back, before the PDF was signed.
    const std::vector<Case> cases{
        {"good.pdf", "ocsp", {}, 0, QStringLiteral("失効確認: 有効（OCSP, ")},
        {"revoked.pdf", "ocsp", {}, 3, QStringLiteral("失効確認: 失効（")},
        {"good.pdf", "self", {}, 4, QStringLiteral("発行者が認めた応答者のもの")},
        {"good.pdf", "ocsp", QStringLiteral("-86400"), 4, QStringLiteral("署名の日時より前のもの")},
    };
    // The intermediate's certificate names its CRL only by address, which --offline does not ask,
    // so the root's CRL has to travel in the document for the chain to be settled.
    const QByteArray rootCrl = read("root.crl");
    ASSERT_FALSE(rootCrl.isEmpty());
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.pdf) + " " + c.responder + " " + c.clock.toStdString());
        // Drops ".pdf": "good.pdf" gives "good", the name of the certificate to ask about.
        const QString name = QString::fromLatin1(c.pdf).chopped(4);
        const QByteArray response = ocspResponse(name, QString::fromLatin1(c.responder), c.clock);
        ASSERT_FALSE(response.isEmpty()) << s_problem.toStdString();
        // The data is appended as an incremental update, which leaves the signed bytes as they
        // are. A file written anew by qpdf would lose the signature's byte ranges.
        PdfUpdate update(read(c.pdf));
        QPDFObjectHandle dss = QPDFObjectHandle::newDictionary();
        dss.replaceKey("/OCSPs", QPDFObjectHandle::newArray({update.addStream(response)}));
        dss.replaceKey("/CRLs", QPDFObjectHandle::newArray({update.addStream(rootCrl)}));
        update.root().replaceKey("/DSS", update.add(dss));
        // Only objects registered with the update are written. Without this the new /DSS would be
        // in the file, but the catalog pointing to it would not.
        update.change(update.root());
        // The clock is part of the name so that the two cases with good.pdf and "ocsp" get
        // separate files: good-dss-ocsp.pdf and good-dss-ocsp-86400.pdf.
        const QString withData = name + "-dss-" + QLatin1String(c.responder) + c.clock + ".pdf";
        write(withData, update.written());

        const int before = requestsSeen();
        const InProcessRun run = verify(withData, {"--offline"});
        EXPECT_EQ(run.code, c.exitCode) << run.said.toStdString();
        EXPECT_TRUE(run.said.contains(c.said)) << run.said.toStdString();
        // Expected in every case, even where the certificate is revoked: adding validation data
        // after signing must be reported as a permitted change.
        EXPECT_TRUE(run.said.contains(QStringLiteral("署名の後: 署名・時刻認証・検証情報の追加だけ"))) << run.said.toStdString();
        EXPECT_EQ(requestsSeen(), before);
    }
}

// A certificate revoked after the signature (an hour later, by the
// responder's index) does not break it; but without a time stamp its time
// is only what the signer claims, so it needs a look.
TEST_F(RevocationTest, RevokedAfterSigningNeedsALook) {
    // Run through faketime, the revocation enters the index dated 3600 seconds ahead, and so after
    // the signature made in SetUpTestSuite(). The server starts `openssl ocsp` for each request,
    // which reads the index afresh, so the change takes effect without a restart. It stays in the
    // shared index; no other test uses "later".
    const ToolRun revoked =
        runTool(tool("faketime"), {"-f", "+3600", tool("openssl"), "ca", "-batch", "-config", path("pki.cnf"), "-name", "int_ca",
                                   "-revoke", path("later.pem"), "-crl_reason", "affiliationChanged"});
    ASSERT_EQ(revoked.code, 0) << revoked.err.toStdString();
    const InProcessRun run = verify("later.pdf");
    EXPECT_EQ(run.code, 4) << run.said.toStdString();
    EXPECT_TRUE(run.said.contains(QStringLiteral("・所属の変更、署名の後）"))) << run.said.toStdString();
    EXPECT_TRUE(run.said.contains(QStringLiteral("署名がその前だと時刻認証で確かめられません"))) << run.said.toStdString();
}

// The time-stamp authority's certificate is asked after as the signer's:
// one revoked before its token's time breaks the signature.
TEST_F(RevocationTest, TheTimeStampAuthoritysCertificateToo) {
    struct Case {
        const char *authority;
        int exitCode;
        QString said;
    };
    // Both documents are signed with good.p12, so the different results come from the authority's
    // certificate alone. 認証局の危殆化 is the reason cACompromise set for "tsarevoked" in
    // SetUpTestSuite().
    const std::vector<Case> cases{
        {"tsa", 0, QStringLiteral("失効確認: 有効（OCSP, ")},
        {"tsarevoked", 3, QStringLiteral("認証局の危殆化、CN=Revoked TSA の証明書（時刻認証局）")},
    };
    write("authority.py", signingtests::kAuthority);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.authority);
        const QString name = QString::fromLatin1(c.authority);
        write(name + "serial", "01\n");
        // A configuration in the format of `openssl ts`, one per authority, with its own serial
        // file, certificate and key. `certs` adds the intermediate to the token, which a verifier
        // that trusts only the root needs to build the chain.
        write(name + ".cnf",
              ("[tsa]\ndefault_tsa=tsa_config\n[tsa_config]\nserial=" + path(name + "serial") +
               "\nsigner_cert=" + path(name + ".pem") + "\ncerts=" + path("int.pem") + "\nsigner_key=" + path(name + ".key") +
               "\nsigner_digest=sha256\ndefault_policy=1.2.3.4.1\ndigests=sha256\naccuracy=secs:1\ness_cert_id_alg=sha256\n")
                  .toUtf8());
        QProcess authority;
        authority.start(QStringLiteral("/usr/bin/python3"), {path("authority.py"), path(name + ".cnf"), s_folder->path()});
        ASSERT_TRUE(authority.waitForReadyRead(20000)) << authority.readAllStandardError().toStdString();
        // The first line the authority prints is taken as its port.
        const QString url = QStringLiteral("http://127.0.0.1:%1/").arg(QString::fromLatin1(authority.readLine()).trimmed());
        const StandardInputFrom in("secret\n");
        const QString stamped = name + "-stamped.pdf";
        const InProcessRun signedRun = runInProcess({"--stamp-pdf", path("form.pdf"), "--sign", path("good.p12"), "-o",
                                                     path(stamped), "--tsa", url, "--tsa-trust", path("root.pem")});
        // The token is inside the document by now, so verifying does not need the authority any
        // more. It is stopped before the assertion, which would otherwise leave the test with the
        // process still running. The suite's own server stays up and answers for the authority's
        // certificate.
        authority.kill();
        authority.waitForFinished(5000);
        ASSERT_EQ(signedRun.code, 0) << signedRun.errors.toStdString();
        const InProcessRun run = verify(stamped);
        EXPECT_EQ(run.code, c.exitCode) << run.said.toStdString();
        EXPECT_TRUE(run.said.contains(c.said)) << run.said.toStdString();
    }
}

// A responder that takes the question and never answers costs the
// deadline, not more; the status is then not known.
TEST_F(RevocationTest, ASilentResponderEndsAtTheDeadline) {
    // Calls the module directly instead of the command line, so that the deadline can be set to
    // 1.5 seconds. The silent socket listens but never accepts: the system completes the
    // connection, and the client then waits for an answer that does not come.
    const pdfstamp::Functions &pdfs = pdfstamp::functions();
    const auto doc = pdfs.open(path("silent.pdf"), {});
    // The root must be trusted here, or the responder would not be asked at all and the status
    // would be unknown for a different reason.
    pdfstamp::VerifyOptions options(read("root.pem"));
    options.revocationTimeoutMs = 1500;
    const std::vector<pdfstamp::SignatureCheck> checks = pdfs.checkSignatures(*doc, options);
    // Fatal, because the lines below index the first element.
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0].revocation, pdfstamp::SignatureCheck::Revocation::Unknown);
    EXPECT_TRUE(checks[0].revocationDetail.contains(QStringLiteral("秒以内"))) << checks[0].revocationDetail.toStdString();
    EXPECT_EQ(checks[0].verdict(), pdfstamp::SignatureCheck::Verdict::NeedsLook);
}

// A self-signed signer: not known when nobody trusts it; nothing to ask
// when it is itself the trusted certificate, and then it holds.
TEST_F(RevocationTest, ASelfSignedSigner) {
    const InProcessRun untrusted = runInProcess({"--verify", path("self.pdf")});
    EXPECT_EQ(untrusted.code, 4);
    EXPECT_TRUE(untrusted.said.contains(QStringLiteral("失効確認: 確認できない（自己署名の証明書で")))
        << untrusted.said.toStdString();
    // Here the signer's own certificate is the trust anchor in place of the suite's root, which is
    // why verify() is not used.
    const InProcessRun trusted = runInProcess({"--verify", path("self.pdf"), "--trust", path("self.pem")});
    EXPECT_EQ(trusted.code, 0) << trusted.said.toStdString();
    EXPECT_TRUE(trusted.said.contains(QStringLiteral("失効確認: 対象外（信頼する証明書そのもの）")))
        << trusted.said.toStdString();
}

// Outside the fixture, as it needs no PKI, and so it also runs on hosts where the other tests are
// skipped. The option alone must be refused with a message that it belongs with --verify.
TEST(RevocationOptions, OfflineOnlyWithVerify) {
    const InProcessRun run = runInProcess({"--offline"});
    EXPECT_NE(run.code, 0);
    EXPECT_TRUE(run.errors.contains(QStringLiteral("--verify と一緒に使います"))) << run.errors.toStdString();
}

} // namespace
