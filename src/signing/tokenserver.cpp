/*
 * Runs a request loop that opens one key through a PKCS#11 module and then signs digests with it.
 * An open request probes the module, loads it through libp11, logs in and settles on a single
 * certificate; its DER is the answer, and the key stays in the loop's state for the sign requests
 * that follow. A SigningProblem goes back as a refusal and the loop carries on, while a malformed
 * or out-of-order request ends it. Leaving the loop releases the key, the slots and the module, in
 * that order.
 */
#include "tokenworker.h"

#include "keysigner.h"
#include "tokenprotocol.h"

#include <libp11.h>

#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/rsa.h>

#include <QStringList>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <vector>

// The token worker's side: the module loaded, logged in, the key chosen, digests signed.
namespace signing {

namespace {

// The worker's side: a token logged in, its chosen key ready to sign.
struct OpenedToken {
    PKCS11_CTX *context = nullptr;
    PKCS11_SLOT *slotList = nullptr;
    unsigned int count = 0;
    Key key;
    Cert cert;
    // Copes with a token opened only part of the way, since openToken can throw after any step.
    // `cert` is a copy of its own, so it may outlive the slots released here.
    ~OpenedToken() {
        key.reset(); // before its module goes
        if (slotList)
            PKCS11_release_all_slots(context, slotList, count);
        if (context) {
            PKCS11_CTX_unload(context);
            PKCS11_CTX_free(context);
        }
    }
};

// The module's own table of functions, looked at before libp11 trusts it:
// a module that hands back none would take libp11 down.
void checkFunctionList(const QString &module) {
    void *library = dlopen(module.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
    if (!library)
        throw SigningProblem(SigningProblem::Why::Token, QStringLiteral("トークンのモジュール %1 を読み込めません").arg(module));
    using GetFunctionList = unsigned long (*)(void **);
    // A module without the symbol gives a null `get`, and the && chain then stops before calling
    // it. Success takes both a return value of 0 and a table pointer that was filled in.
    const auto get = reinterpret_cast<GetFunctionList>(dlsym(library, "C_GetFunctionList"));
    void *list = nullptr;
    const bool listed = get && get(&list) == 0 && list;
    dlclose(library);
    if (!listed)
        throw SigningProblem(SigningProblem::Why::Token, QStringLiteral("トークンのモジュール %1 は関数の一覧を返しません").arg(module));
}

// Fills `token` step by step and throws at the first step that fails, leaving what was reached for
// the destructor. Once the module is loaded, `context` stays set even after a failure such as a
// refused PIN, so serveTokenRequests takes no second open request and a retry needs a new worker.
void openToken(OpenedToken &token, const QString &module, const QString &label, const QString &pin, const QString &certificate) {
    checkFunctionList(module);
    token.context = PKCS11_CTX_new();
    // Builds the exception without throwing it, so each caller writes `throw` itself. OpenSSL's
    // error queue is emptied so that old entries do not turn up in a later message.
    const auto fail = [&](const QString &why, SigningProblem::Why kind = SigningProblem::Why::Token) {
        ERR_clear_error();
        return SigningProblem(kind, why);
    };
    if (PKCS11_CTX_load(token.context, module.toLocal8Bit().constData()) != 0) {
        // The context is freed and cleared at once because the destructor would otherwise unload a
        // module that was never loaded.
        PKCS11_CTX_free(token.context);
        token.context = nullptr;
        throw fail(QStringLiteral("トークンのモジュール %1 を読み込めません").arg(module));
    }
    if (PKCS11_enumerate_slots(token.context, &token.slotList, &token.count) != 0)
        throw fail(QStringLiteral("トークンのスロットを読めません"));
    PKCS11_SLOT *slot = nullptr;
    // The first initialized token wins: any of them when no label is given, else one whose label
    // matches exactly once trimmed, as PKCS#11 pads labels with blanks.
    for (unsigned int i = 0; i < token.count && !slot; ++i)
        if (token.slotList[i].token && token.slotList[i].token->initialized &&
            (label.isEmpty() || QString::fromUtf8(token.slotList[i].token->label).trimmed() == label))
            slot = &token.slotList[i];
    if (!slot)
        throw fail(label.isEmpty() ? QStringLiteral("トークンがありません") : QStringLiteral("トークン '%1' がありません").arg(label));
    if (PKCS11_login(slot, 0, pin.toUtf8().constData()) != 0)
        throw fail(QStringLiteral("トークンの PIN が違います"), SigningProblem::Why::WrongPassword);
    PKCS11_CERT *certs = nullptr;
    unsigned int certCount = 0;
    if (PKCS11_enumerate_certs(slot->token, &certs, &certCount) != 0 || certCount == 0)
        throw fail(QStringLiteral("トークンに証明書がありません"));
    // The certificates with their key on the token that may sign now, and of those the one asked for.
    std::vector<PKCS11_CERT *> usable;
    QStringList named;
    QString lastProblem;
    for (unsigned int i = 0; i < certCount; ++i) {
        // A certificate whose private key is not on the token, such as an issuer's, cannot sign
        // and is passed over.
        if (!PKCS11_find_key(&certs[i]))
            continue;
        try {
            checkCertificate(certs[i].x509);
        } catch (const SigningProblem &problem) {
            // Kept in case nothing usable is left: when no certificate was asked for by name, this
            // reason is reported in place of a missing key.
            lastProblem = problem.message();
            continue;
        }
        const QString subject = subjectOf(certs[i].x509);
        const QString name = QString::fromUtf8(certs[i].label ? certs[i].label : "");
        // The label must match in full, but any part of the subject will do, in either case. A
        // short name can therefore match several certificates, which is refused below instead of
        // guessed at.
        if (certificate.isEmpty() || name == certificate || subject.contains(certificate, Qt::CaseInsensitive)) {
            usable.push_back(&certs[i]);
            named << (name.isEmpty() ? subject : QStringLiteral("%1（%2）").arg(subject, name));
        }
    }
    if (usable.empty())
        throw fail(!certificate.isEmpty() ? QStringLiteral("トークンに証明書 '%1' がありません").arg(certificate)
                   : !lastProblem.isEmpty() ? lastProblem
                                            : QStringLiteral("トークンに証明書（%1）の鍵がありません").arg(subjectOf(certs[0].x509)));
    if (usable.size() > 1)
        throw fail(QStringLiteral("トークンに署名に使える証明書が %1 枚あります。;cert= の後に名前で選んでください: %2")
                       .arg(usable.size())
                       .arg(named.join(QStringLiteral("、"))));
    token.key.reset(PKCS11_get_private_key(PKCS11_find_key(usable.front())));
    if (!token.key)
        throw fail(QStringLiteral("トークンに証明書（%1）の鍵がありません").arg(subjectOf(usable.front()->x509)));
    // Duplicated because the listed certificate belongs to libp11 and goes when the slots are
    // released.
    token.cert.reset(X509_dup(usable.front()->x509));
}

// The token's signature of a SHA-256 digest, as the parent's key hands it on.
QByteArray tokenSignature(EVP_PKEY *key, const QByteArray &digest) {
    const bool rsa = EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA;
    std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>> context(EVP_PKEY_CTX_new(key, nullptr));
    size_t length = 0;
    const auto *bytes = reinterpret_cast<const unsigned char *>(digest.constData());
    // The input is already a digest, so naming SHA-256 hashes nothing here; it tells OpenSSL which
    // digest it is, which RSA's PKCS#1 padding records. The call with a null buffer only asks for
    // the room needed.
    if (!context || EVP_PKEY_sign_init(context.get()) != 1 ||
        (rsa && EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1) ||
        EVP_PKEY_CTX_set_signature_md(context.get(), EVP_sha256()) != 1 ||
        EVP_PKEY_sign(context.get(), nullptr, &length, bytes, size_t(digest.size())) != 1)
        throw SigningProblem(SigningProblem::Why::Token, QStringLiteral("トークンが署名しません: %1").arg(openSslReason()));
    QByteArray signature(qsizetype(length), Qt::Uninitialized);
    if (EVP_PKEY_sign(context.get(), reinterpret_cast<unsigned char *>(signature.data()), &length, bytes, size_t(digest.size())) != 1)
        throw SigningProblem(SigningProblem::Why::Token, QStringLiteral("トークンが署名しません: %1").arg(openSslReason()));
    // The first length was an upper limit; an EC signature in DER is often a little shorter.
    signature.resize(qsizetype(length));
    if (rsa)
        return signature;
    // EC: the DER of (r, s) becomes r and s, each as long as the key.
    const auto *der = reinterpret_cast<const unsigned char *>(signature.constData());
    std::unique_ptr<ECDSA_SIG, Deleter<ECDSA_SIG, ECDSA_SIG_free>> sig(d2i_ECDSA_SIG(nullptr, &der, long(signature.size())));
    // Rounds up to whole bytes: a 256-bit key gives 32 and a 64-byte result, a 521-bit key gives
    // 66 and 132. DER drops leading zeros, so BN_bn2binpad puts them back to keep s at a fixed
    // place.
    const int half = (EVP_PKEY_get_bits(key) + 7) / 8;
    QByteArray rs(2 * half, Qt::Uninitialized);
    auto *out = reinterpret_cast<unsigned char *>(rs.data());
    if (!sig || BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), out, half) != half ||
        BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), out + half, half) != half)
        throw SigningProblem(SigningProblem::Why::Token, QStringLiteral("トークンが署名しません: %1").arg(openSslReason()));
    return rs;
}

} // namespace

int serveTokenRequests() {
    // The frames go over the descriptors the parent gave as standard input
    // and output; a module that prints does so to standard error.
    const int input = dup(STDIN_FILENO);
    const int output = dup(STDOUT_FILENO);
    // Done before any module is loaded, so that nothing it prints can land between frames;
    // standard input is replaced next, so that it cannot swallow a request either.
    dup2(STDERR_FILENO, STDOUT_FILENO);
    if (const int nothing = open("/dev/null", O_RDONLY); nothing >= 0) {
        dup2(nothing, STDIN_FILENO);
        close(nothing);
    }
    const auto readExactly = [input](char *into, size_t size) {
        for (size_t got = 0; got < size;) {
            const ssize_t n = read(input, into + got, size - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            got += size_t(n);
        }
        return true;
    };
    OpenedToken token;
    for (;;) {
        char head[4];
        if (!readExactly(head, 4))
            return 0; // the parent is done
        // A frame holds at least its kind byte, so 0 is invalid, and the upper limit is checked
        // before `body` is allocated at the size the peer claims.
        const quint32 length = lengthAt(head);
        if (length == 0 || length > frame::largest)
            return 1;
        QByteArray body(qsizetype(length), Qt::Uninitialized);
        QList<QByteArray> fields;
        if (!readExactly(body.data(), length) || !fieldsOf(body, fields))
            return 1;
        QByteArray answer;
        try {
            // Open is taken only while no module is loaded, and sign only once a key is there.
            // Anything else, an unknown kind or a wrong number of fields included, ends the
            // worker.
            if (body[0] == frame::open && fields.size() == 4 && !token.context) {
                openToken(token, QString::fromUtf8(fields[0]), QString::fromUtf8(fields[1]), QString::fromUtf8(fields[2]),
                          QString::fromUtf8(fields[3]));
                fields[2].fill('\0');
                body.fill('\0'); // the PIN is not kept
                unsigned char *der = nullptr;
                const int size = i2d_X509(token.cert.get(), &der);
                if (size <= 0)
                    throw SigningProblem(SigningProblem::Why::Token, QStringLiteral("トークンの証明書を読めません"));
                answer = frameOf(frame::certificate, {QByteArray(reinterpret_cast<const char *>(der), size)});
                OPENSSL_free(der);
            } else if (body[0] == frame::sign && fields.size() == 1 && token.key) {
                answer = frameOf(frame::signature, {tokenSignature(token.key.get(), fields[0])});
            } else {
                return 1;
            }
        } catch (const SigningProblem &problem) {
            // The number lets the parent rebuild the same kind of SigningProblem, so a wrong PIN
            // stays distinct from a failing token.
            answer = frameOf(frame::refused, {QByteArray::number(int(problem.why)), problem.message().toUtf8()});
        }
        if (!sendAll(output, answer))
            return 1;
    }
}

} // namespace signing
