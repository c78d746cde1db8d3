#pragma once

// The signing tests' fixture: a test CA and keys made by OpenSSL's command
// line (under Wine, by the host), pdfsig and openssl to check with, and a
// time-stamp authority of the test's own on 127.0.0.1.
#include "inprocesscli.h"
#include "pdftesting.h"
#include "testsupport.h"

#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QProcess>

#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace signingtests {

using namespace pdftesting;

const char kConfig[] = "[req]\ndistinguished_name=dn\n[dn]\n"
                       "[sealca]\nbasicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n"
                       "[signer]\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,nonRepudiation\n"
                       "[encipher]\nbasicConstraints=CA:FALSE\nkeyUsage=critical,keyEncipherment\n"
                       "[stamper]\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                       "extendedKeyUsage=critical,timeStamping\n";

// A time-stamp authority on 127.0.0.1 for the test: HTTP POSTs of RFC 3161
// queries answered by `openssl ts -reply` (under faketime -f with the third
// argument, when there is one). Prints its port, then serves at most 20
// queries or a minute, whichever ends first.
const char kAuthority[] = R"(import http.server, subprocess, sys, tempfile, os, time
config, folder = sys.argv[1], sys.argv[2]
clock = ['faketime', '-f', sys.argv[3]] if len(sys.argv) > 3 else []
class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers.get('Content-Length', 0)))
        q, r = os.path.join(folder, 'q.der'), os.path.join(folder, 'r.der')
        open(q, 'wb').write(query)
        subprocess.run(clock + ['openssl', 'ts', '-reply', '-config', config, '-queryfile', q, '-out', r], check=True, capture_output=True)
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
        signerOf(QStringLiteral("ca"), name, subject, days, extensions);
    }
    // me.p12's key and certificate again as OpenSSL 1.x, older Windows and
    // Java export them, under RC2-40 and 3DES: legacy.p12 (password "secret").
    void legacySigner() {
        if (!checksOnHost())
            mustRun({"pkcs12", "-export", "-legacy", "-inkey", path("me.key"), "-in", path("me.pem"), "-certfile", path("ca.pem"),
                     "-out", path("legacy.p12"), "-passout", "pass:secret"});
    }
    // The same, issued by the CA `ca` (CA.pem, CA.key).
    void signerOf(const QString &ca, const QString &name, const QString &subject, const QString &days, const QString &extensions) {
        if (checksOnHost())
            return;
        mustRun({"req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", path(name + ".key"), "-out", path(name + ".csr"),
                 "-subj", subject, "-utf8", "-config", path("ext.cnf")});
        mustRun({"x509", "-req", "-in", path(name + ".csr"), "-CA", path(ca + ".pem"), "-CAkey", path(ca + ".key"),
                 "-CAcreateserial", "-out", path(name + ".pem"), "-days", days, "-extfile", path("ext.cnf"), "-extensions",
                 extensions});
        mustRun({"pkcs12", "-export", "-inkey", path(name + ".key"), "-in", path(name + ".pem"), "-certfile", path(ca + ".pem"),
                 "-out", path(name + ".p12"), "-passout", "pass:secret"});
    }
    // A CA of the test's own besides the test CA, which nothing trusts: NAME.pem, NAME.key.
    void certificateAuthority(const QString &name, const QString &subject) {
        mustRun({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", path(name + ".key"), "-out", path(name + ".pem"),
                 "-subj", subject, "-days", "30", "-extensions", "sealca", "-config", path("ext.cnf")});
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
    QString startTimeStampAuthority() { return startTimeStampAuthority(Authority()); }
    // A time-stamp authority, its certificate NAME.pem issued by the CA `ca`;
    // with a `clock` (faketime -f's offset: "-600", ten minutes back), its
    // tokens dated by that clock.
    struct Authority {
        QString name = QStringLiteral("tsa");
        QString subject = QStringLiteral("/CN=SEALDAY Test TSA");
        QString ca = QStringLiteral("ca");
        QString clock;
    };
    // Its certificate and key, and the configuration `openssl ts -reply` answers with: NAME.cnf.
    QString authorityConfiguration(const Authority &authority) {
        const QString &name = authority.name;
        signerOf(authority.ca, name, authority.subject, "30", "stamper");
        write(name + "serial", "01\n");
        write(name + ".cnf", ("[tsa]\ndefault_tsa=tsa_config\n[tsa_config]\nserial=" + path(name + "serial") + "\nsigner_cert=" +
                              path(name + ".pem") + "\ncerts=" + path(authority.ca + ".pem") + "\nsigner_key=" +
                              path(name + ".key") +
                              "\nsigner_digest=sha256\ndefault_policy=1.2.3.4.1\ndigests=sha256\naccuracy=secs:1\n"
                              "ess_cert_id_alg=sha256\n").toUtf8());
        return path(name + ".cnf");
    }
    // Starts it in place of the one running, if any: its URL.
    QString startTimeStampAuthority(const Authority &authority) {
        const QString &name = authority.name;
        authorityConfiguration(authority);
        write("authority.py", kAuthority);
        m_authority.kill();
        m_authority.waitForFinished(5000);
        QStringList args{path("authority.py"), path(name + ".cnf"), dir.path()};
        if (!authority.clock.isEmpty())
            args << authority.clock;
        m_authority.start(QStringLiteral("/usr/bin/python3"), args);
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

} // namespace signingtests
