/*
 * Lists the certificate store's keys that can sign and turns one of them into a Signer. Both
 * public functions draw on the same filtered list, so a key that is offered is judged by the same
 * checks when chosen. The chosen certificate and its issuers are parsed here, while each signature
 * is passed back to the store as a digest, found again by thumbprint.
 */
#include "signing/signer.h"

#include "certificates.h"
#include "delegatedkey.h"

#include "platform/certstore.h"

#include <QStringList>

// Keys of the system's certificate store (Windows): they sign in the store.
namespace signing {

namespace {

// The store's certificates whose key may sign now, each with what it is in the store.
std::vector<std::pair<StoreKey, platform::StoreCertificate>> usableInStore() {
    std::vector<std::pair<StoreKey, platform::StoreCertificate>> usable;
    for (const platform::StoreCertificate &entry : platform::storeCertificates()) {
        const Cert cert = certificateOf(entry.der);
        if (!cert)
            continue;
        // One unfit certificate must not end the listing: a SigningProblem only skips that entry,
        // other exceptions pass through.
        try {
            checkCertificate(cert.get());
        } catch (const SigningProblem &) {
            continue; // expired, or not for signing
        }
        usable.push_back({{subjectOf(cert.get()), issuerOf(cert.get()), timeOf(X509_get0_notAfter(cert.get())),
                           QString::fromLatin1(entry.thumbprint)},
                          entry});
    }
    return usable;
}

} // namespace

std::vector<StoreKey> signingKeysInStore() {
    std::vector<StoreKey> keys;
    for (const auto &[key, entry] : usableInStore())
        keys.push_back(key);
    return keys;
}

std::unique_ptr<Signer> signerFromStore(const QString &which) {
    if (!platform::hasCertificateStore())
        throw SigningProblem(QStringLiteral("証明書ストア（store:）は Windows のものです。PKCS#12 のファイルかトークンの鍵で署名してください"));
    // Thumbprints are compared whole, without spaces or case: "ab 12" is looked up as "AB12". The
    // subject search below uses the text as given.
    const QString wanted = QString(which).remove(QLatin1Char(' ')).toUpper();
    std::vector<std::pair<StoreKey, platform::StoreCertificate>> chosen;
    // An empty choice matches every usable key, so it succeeds only when there is exactly one.
    for (auto &found : usableInStore())
        if (which.isEmpty() || found.first.thumbprint == wanted || found.first.subject.contains(which, Qt::CaseInsensitive))
            chosen.push_back(std::move(found));
    if (chosen.empty())
        throw SigningProblem(SigningProblem::Why::NoKey, which.isEmpty() ? QStringLiteral("証明書ストアに署名に使える証明書がありません")
                                             : QStringLiteral("証明書ストアに '%1' の証明書がありません").arg(which));
    if (chosen.size() > 1) {
        QStringList named;
        for (const auto &[key, entry] : chosen)
            named << QStringLiteral("%1（拇印 %2）").arg(key.subject, key.thumbprint);
        // The names go in last, so a "%1" within a subject is not filled in.
        throw SigningProblem(SigningProblem::Why::NoKey, QStringLiteral("証明書ストアに署名に使える証明書が %1 枚あります。store: の後に名前か拇印で選んでください: %2")
                                 .arg(chosen.size())
                                 .arg(named.join(QStringLiteral("、"))));
    }
    const platform::StoreCertificate &entry = chosen.front().second;
    Cert cert = certificateOf(entry.der);
    Certs chain(sk_X509_new_null());
    // Issuers that cannot be parsed are left out; release() keeps c from freeing what the stack
    // points to.
    for (const QByteArray &issuer : entry.chain)
        if (Cert c = certificateOf(issuer))
            sk_X509_push(chain.get(), c.release());
    // The thumbprint is captured by value because entry dies with chosen on return, before the key
    // signs.
    Key key = delegatedKeyFor(cert.get(), [thumbprint = entry.thumbprint](const QByteArray &digest, bool rsa) {
        return platform::signDigestInStore(thumbprint, digest, rsa);
    });
    return std::make_unique<DelegatedSigner>(std::move(key), std::move(cert), std::move(chain));
}

} // namespace signing
