/*
 * Runs the settings store against the real Windows registry. The fixture gives each test its own
 * key, cleared before and after. Tests plant raw values with seed or write through the store, then
 * check the outcome through the store's reads or, where the stored type matters, by asking the
 * registry directly. Expected failures are turned into their message text so they can be compared.
 */
#include "platform/error.h"
#include "platform/registrysettings.h"
#include "testsupport.h"

#include <QCoreApplication>

#include <windows.h>

using namespace platform;

namespace {

// Each test has a key of its own under HKEY_CURRENT_USER, never SEALDAY's.
class RegistrySettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps simultaneous runs apart and the test name keeps tests of one run
        // apart, as in SEALDAY-test-1234-ReadingRules.
        key = QStringLiteral("Software\\SEALDAY-test-%1-%2")
                  .arg(QCoreApplication::applicationPid())
                  .arg(QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // A run that died before TearDown may have left this key, and process ids are reused.
        // Usually there is nothing to delete, so the result is ignored.
        RegDeleteTreeW(HKEY_CURRENT_USER, key.toStdWString().c_str());
    }
    void TearDown() override {
        RegDeleteTreeW(HKEY_CURRENT_USER, key.toStdWString().c_str());
        // Copies lie beside the key, not under it, so deleting the key leaves them. A test must
        // add each copy's path to this list.
        for (const QString &copy : copies)
            RegDeleteTreeW(HKEY_CURRENT_USER, copy.toStdWString().c_str());
    }
    // A value as another program could have left it.
    void seed(const QString &section, const QString &name, DWORD type, const QByteArray &data) {
        HKEY h = nullptr;
        const std::wstring path = (key + QLatin1Char('\\') + section).toStdWString();
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr), ERROR_SUCCESS);
        // The bytes go in as given, with the size in bytes, so a test can plant text with an inner
        // NUL or no terminator.
        ASSERT_EQ(RegSetValueExW(h, name.toStdWString().c_str(), 0, type, reinterpret_cast<const BYTE *>(data.constData()),
                                 DWORD(data.size())),
                  ERROR_SUCCESS);
        RegCloseKey(h);
    }
    static QByteArray text(const QString &s) {
        // The extra unit is the terminating NUL, at two bytes a unit: "25" becomes 6 bytes.
        return QByteArray(reinterpret_cast<const char *>(s.utf16()), (s.size() + 1) * 2);
    }
    std::optional<DWORD> typeOf(const QString &path, const QString &name) {
        DWORD type = 0;
        // With no buffer or size passed, only the type is asked for. A missing key and a missing
        // value both end as nullopt.
        if (RegGetValueW(HKEY_CURRENT_USER, path.toStdWString().c_str(), name.toStdWString().c_str(), RRF_RT_ANY, &type,
                         nullptr, nullptr) != ERROR_SUCCESS)
            return std::nullopt;
        return type;
    }
    QString key;
    QStringList copies;
};

QString errorOf(const std::function<void()> &f) {
    try {
        f();
    } catch (const PlatformError &e) {
        return e.message();
    }
    // An empty result means that nothing was thrown; exceptions of other types pass through to the
    // test.
    return {};
}

} // namespace

TEST_F(RegistrySettingsTest, ReadingRules) {
    seed("Locate", "Top", REG_SZ, text("25"));
    seed("Locate", "Left", REG_SZ, text("-4x"));
    seed("Name", "Up", REG_SZ, text(QStringLiteral("総務")));
    // Six UTF-16 units make the 12 bytes: a, b, NUL, c, d and the terminator.
    seed("Name", "Nul", REG_SZ, QByteArray(reinterpret_cast<const char *>(u"ab\0cd"), 12));
    seed("Name", "Empty", REG_SZ, QByteArray());
    const DWORD number = 7;
    seed("Check", "Check1", REG_DWORD, QByteArray(reinterpret_cast<const char *>(&number), 4));
    RegistrySettingsStore store(key);
    store.open();
    EXPECT_EQ(store.readInteger("Locate", "Top", 10), 25);
    EXPECT_EQ(store.readInteger("Locate", "Left", 10), 10) << "not a number: the default";
    EXPECT_EQ(store.readInteger("Locate", "Missing", 10), 10);
    EXPECT_EQ(store.readInteger("Nowhere", "Top", 3), 3);
    EXPECT_EQ(store.readString("Name", "Up", "氏"), QStringLiteral("総務"));
    EXPECT_EQ(store.readString("name", "up", "氏"), QStringLiteral("総務")) << "names ignore case";
    EXPECT_EQ(store.readString("Name", "Nul", ""), QStringLiteral("ab")) << "up to the first NUL";
    EXPECT_EQ(store.readString("Name", "Empty", "氏"), QString());
    // A value that exists with the wrong type throws; the default 0 is not used.
    EXPECT_EQ(errorOf([&] { store.readInteger("Check", "Check1", 0); }), QStringLiteral("'Check1' のデータ型が不正です"));
}

TEST_F(RegistrySettingsTest, WritesTextValuesInSubkeys) {
    RegistrySettingsStore store(key);
    store.open();
    store.writeInteger("Locate", "Top", -12);
    store.beginUpdate();
    store.writeString("Name", "Up", QStringLiteral("ｿｳﾑ"));
    store.writeString("Name", "Down", QString());
    store.commitUpdate();
    EXPECT_EQ(typeOf(key + "\\Locate", "Top"), DWORD(REG_SZ)) << "numbers are stored as text";
    EXPECT_EQ(typeOf(key + "\\Name", "Up"), DWORD(REG_SZ));
    // A second store on the same key shows that the values reached the registry and are not just
    // remembered by the first object.
    RegistrySettingsStore again(key);
    again.open();
    EXPECT_EQ(again.readInteger("Locate", "Top", 0), -12);
    EXPECT_EQ(again.readString("Name", "Up", ""), QStringLiteral("ｿｳﾑ"));
    // A null string is stored as an empty value, so the default "x" must not appear.
    EXPECT_EQ(again.readString("Name", "Down", "x"), QString());
}

TEST_F(RegistrySettingsTest, AFailedUpdatePutsBackWhatItChanged) {
    seed("Name", "Up", REG_SZ, text(QStringLiteral("総務")));
    RegistrySettingsStore store(key);
    store.open();
    store.beginUpdate();
    store.writeString("Name", "Up", QStringLiteral("経理"));
    store.writeString("Fresh", "Value", QStringLiteral("1"));
    // Registry value names hold at most 16,383 characters. The writes stand outside errorOf, so
    // the refusal must surface only at commit.
    store.writeString("Name", QString(20000, QLatin1Char('x')), QStringLiteral("too long a name")); // refused
    const QString error = errorOf([&] { store.commitUpdate(); });
    EXPECT_TRUE(error.startsWith(QStringLiteral("'Up' の設定に失敗しました\nHKEY_CURRENT_USER\\") + key)) << error.toStdString();
    EXPECT_EQ(store.readString("Name", "Up", ""), QStringLiteral("総務"));
    EXPECT_FALSE(typeOf(key + "\\Fresh", "Value")) << "a section the update made is gone again";
}

TEST_F(RegistrySettingsTest, KeepCopyCopiesEverySectionBesideTheKey) {
    seed("Name", "Up", REG_SZ, text(QStringLiteral("総務")));
    const DWORD number = 7;
    seed("Check", "Check1", REG_DWORD, QByteArray(reinterpret_cast<const char *>(&number), 4));
    RegistrySettingsStore store(key);
    store.open();
    store.keepCopy(QStringLiteral("bad-value"));
    // copyPath names the latest copy, so it is saved before the next keepCopy replaces it.
    copies << store.copyPath();
    EXPECT_TRUE(store.copyPath().startsWith(key + QStringLiteral(".bad-value-"))) << store.copyPath().toStdString();
    EXPECT_EQ(typeOf(store.copyPath() + "\\Name", "Up"), DWORD(REG_SZ));
    EXPECT_EQ(typeOf(store.copyPath() + "\\Check", "Check1"), DWORD(REG_DWORD)) << "copied as it was, type and all";
    store.keepCopy(QStringLiteral("bad-value"));
    copies << store.copyPath();
    EXPECT_NE(copies[0], copies[1]) << "a second copy in the same second gets a name of its own";
}
