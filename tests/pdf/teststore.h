#pragma once

#ifdef _WIN32
#include "testsupport.h"

#include <QByteArray>
#include <QString>

#include <string>
#include <vector>

#include <windows.h>
#include <wincrypt.h>

// A store of the test's own in the current user's registry, the key of a
// PKCS#12 file put in it as Windows imports one; all of it gone at the end.
// One test at a time: Wine imports every key into the user's one default
// key container.
class TestCertificateStore {
public:
    TestCertificateStore(const QString &name, const QByteArray &pkcs12, const QString &password)
        : m_name(name.toStdWString()), m_env("SEALDAY_CERT_STORE", name.toLocal8Bit()),
          m_turn(CreateMutexW(nullptr, FALSE, L"Local\\SEALDAY-Test-CertificateStore")) {
        WaitForSingleObject(m_turn, 120000);
        HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, m_name.c_str());
        CRYPT_DATA_BLOB blob = {DWORD(pkcs12.size()), reinterpret_cast<BYTE *>(const_cast<char *>(pkcs12.constData()))};
        HCERTSTORE imported = PFXImportCertStore(&blob, password.toStdWString().c_str(), CRYPT_USER_KEYSET);
        for (PCCERT_CONTEXT cert = nullptr; imported && (cert = CertEnumCertificatesInStore(imported, cert));) {
            DWORD size = 0;
            if (CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) {
                std::vector<BYTE> info(size);
                CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, info.data(), &size);
                const auto *key = reinterpret_cast<const CRYPT_KEY_PROV_INFO *>(info.data());
                m_container = key->pwszContainerName;
                m_provider = key->pwszProvName ? key->pwszProvName : L"";
                m_type = key->dwProvType;
                m_added += CertAddCertificateContextToStore(store, cert, CERT_STORE_ADD_REPLACE_EXISTING, nullptr) ? 1 : 0;
            }
        }
        if (imported)
            CertCloseStore(imported, 0);
        CertCloseStore(store, 0); // written to the registry, where SEALDAY reads it
    }
    ~TestCertificateStore() {
        CertUnregisterSystemStore(m_name.c_str(), CERT_SYSTEM_STORE_CURRENT_USER);
        RegDeleteTreeW(HKEY_CURRENT_USER, (L"Software\\Microsoft\\SystemCertificates\\" + m_name).c_str()); // Wine leaves the key
        HCRYPTPROV gone = 0;
        if (!m_container.empty())
            CryptAcquireContextW(&gone, m_container.c_str(), m_provider.empty() ? nullptr : m_provider.c_str(), m_type,
                                 CRYPT_DELETEKEYSET);
        ReleaseMutex(m_turn);
        CloseHandle(m_turn);
    }
    int added() const { return m_added; }

private:
    std::wstring m_name, m_container, m_provider;
    DWORD m_type = 0;
    ScopedEnvironment m_env;
    HANDLE m_turn;
    int m_added = 0;
};
#endif
