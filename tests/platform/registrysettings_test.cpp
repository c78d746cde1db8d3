/*
 * Runs the registry-backed settings store against real keys in the current user's registry. Tests
 * seed raw values of a chosen type, open a store on the same key and check both what the store
 * returns and, through typeOf, what the registry itself holds. The store reads text; a value of
 * another type gives its default and is copied to a key beside the original, or raises an error
 * when no copy can be made. One test goes through AppSettings to follow such a value from the
 * first read to the write on close. TearDown deletes the test's key and the keys listed in copies.
 */
#include "app/appsettings.h"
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
        // The process number and the test's name keep tests and parallel runs apart, as in
        // Software\SEALDAY-test-4711-ReadingRules for process 4711.
        key = QStringLiteral("Software\\SEALDAY-test-%1-%2")
                  .arg(QCoreApplication::applicationPid())
                  .arg(QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // Process numbers are used again, so a run that was cut short may have left this key
        // behind. Usually there is none, and the result is ignored.
        RegDeleteTreeW(HKEY_CURRENT_USER, key.toStdWString().c_str());
    }
    void TearDown() override {
        RegDeleteTreeW(HKEY_CURRENT_USER, key.toStdWString().c_str());
        // Copies lie beside the key, not under it, so deleting the key does not reach them.
        for (const QString &copy : copies)
            RegDeleteTreeW(HKEY_CURRENT_USER, copy.toStdWString().c_str());
    }
    // A value as another program could have left it.
    void seed(const QString &section, const QString &name, DWORD type, const QByteArray &data) {
        HKEY h = nullptr;
        const std::wstring path = (key + QLatin1Char('\\') + section).toStdWString();
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr), ERROR_SUCCESS);
        // Goes straight to the registry, which stores type and bytes unchecked. That allows text
        // without a final NUL or with one in the middle, which the store itself would have no
        // reason to write.
        ASSERT_EQ(RegSetValueExW(h, name.toStdWString().c_str(), 0, type, reinterpret_cast<const BYTE *>(data.constData()),
                                 DWORD(data.size())),
                  ERROR_SUCCESS);
        RegCloseKey(h);
    }
    static QByteArray text(const QString &s) {
        // The terminating NUL is part of the data: "25" becomes (2 + 1) * 2 = 6 bytes.
        return QByteArray(reinterpret_cast<const char *>(s.utf16()), (s.size() + 1) * 2);
    }
    std::optional<DWORD> typeOf(const QString &path, const QString &name) {
        DWORD type = 0;
        // RRF_RT_ANY accepts any type, so a failure here means that the value or its key is
        // missing, or cannot be read.
        if (RegGetValueW(HKEY_CURRENT_USER, path.toStdWString().c_str(), name.toStdWString().c_str(), RRF_RT_ANY, &type,
                         nullptr, nullptr) != ERROR_SUCCESS)
            return std::nullopt;
        return type;
    }
    QString key;
    QStringList copies;
};

// Empty when f throws nothing, so a comparison with the expected message also proves that
// something was thrown. Exceptions other than PlatformError pass through.
QString errorOf(const std::function<void()> &f) {
    try {
        f();
    } catch (const PlatformError &e) {
        return e.message();
    }
    return {};
}

} // namespace

TEST_F(RegistrySettingsTest, ReadingRules) {
    seed("Locate", "Top", REG_SZ, text("25"));
    seed("Locate", "Left", REG_SZ, text("-4x"));
    seed("Name", "Up", REG_SZ, text(QStringLiteral("総務")));
    // Six UTF-16 units, a b NUL c d NUL, make the 12 bytes.
    seed("Name", "Nul", REG_SZ, QByteArray(reinterpret_cast<const char *>(u"ab\0cd"), 12));
    // No bytes at all, not even a NUL. It still counts as a value that is there, so it reads as
    // empty text and not as the default.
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
    EXPECT_EQ(store.readInteger("Check", "Check1", 3), 3) << "not text: the default (copied aside, below)";
}

// A value of another type is copied aside as it was, value by value, and
// gives its default; the values beside it are read as ever.
TEST_F(RegistrySettingsTest, ValuesOfAnotherTypeAreCopiedAsideOneByOne) {
    // The length is given because the NUL in the middle would otherwise end the array after two
    // bytes.
    const QByteArray binary("\x01\x02\x00\x03", 4);
    const DWORD number = 7;
    seed("Name", "Up", REG_BINARY, binary);
    seed("Name", "Down", REG_SZ, text(QStringLiteral("山田")));
    seed("Locate", "Top", REG_DWORD, QByteArray(reinterpret_cast<const char *>(&number), 4));
    RegistrySettingsStore store(key);
    store.open();
    EXPECT_EQ(store.readInteger("Locate", "Top", 10), 10);
    EXPECT_EQ(store.readString("Name", "Up", QStringLiteral("氏")), QStringLiteral("氏"));
    EXPECT_EQ(store.readString("Name", "up", QStringLiteral("氏")), QStringLiteral("氏")) << "read again";
    EXPECT_EQ(store.readString("Name", "Down", QStringLiteral("名")), QStringLiteral("山田"));
    // Values are listed in the order they were first read: Locate\Top, then Name\Up. Reading "up"
    // again adds no entry, as names ignore case here too.
    const QList<KeptValue> kept = store.takeKeptValues();
    ASSERT_EQ(kept.size(), 2) << "each value once";
    // Noted before the further checks, since a failed ASSERT ends the test and TearDown needs the
    // path.
    copies << kept[0].copyPath;
    EXPECT_TRUE(kept[0].copyPath.startsWith(key + QStringLiteral(".bad-value-"))) << kept[0].copyPath.toStdString();
    EXPECT_EQ(kept[1].copyPath, kept[0].copyPath) << "one key for the opened store's values";
    EXPECT_EQ((std::pair{kept[0].section, kept[0].name}), (std::pair{QStringLiteral("Locate"), QStringLiteral("Top")}));
    EXPECT_EQ((std::pair{kept[1].section, kept[1].name}), (std::pair{QStringLiteral("Name"), QStringLiteral("Up")}));
    // Taking the values empties the list, so each is reported once.
    EXPECT_TRUE(store.takeKeptValues().isEmpty());

    // The copies are the values as they were, type and bytes.
    QByteArray copied(16, '\0');
    // Goes in as the room available, 16, and comes back as the bytes stored, which is where the
    // comparison below cuts the buffer.
    DWORD type = 0, bytes = DWORD(copied.size());
    ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, (kept[0].copyPath + "\\Name").toStdWString().c_str(), L"Up", RRF_RT_ANY,
                           &type, copied.data(), &bytes),
              ERROR_SUCCESS);
    EXPECT_EQ(type, DWORD(REG_BINARY));
    EXPECT_EQ(copied.left(int(bytes)), binary);
    EXPECT_EQ(typeOf(kept[0].copyPath + "\\Locate", "Top"), DWORD(REG_DWORD));
    EXPECT_FALSE(typeOf(kept[0].copyPath + "\\Name", "Down")) << "text values stay where they are, only there";
    EXPECT_EQ(typeOf(key + "\\Name", "Up"), DWORD(REG_BINARY)) << "reading changes nothing of the settings";
}

// Without a place for the copy nothing is given up: the type error as before.
// A key name is at most 255 characters, so the copy's longer name is refused.
TEST_F(RegistrySettingsTest, ATypeErrorWhenNoCopyCanBeMade) {
    // Fills the last part of the path up to 251 characters whatever its length n was: n + 1 + (250
    // - n). That is still a valid key name, but ".bad-value-" adds 11 and makes 262, over the
    // limit of 255.
    key += QLatin1Char('-') + QString(250 - key.section(QLatin1Char('\\'), -1).size(), QLatin1Char('k'));
    seed("Name", "Up", REG_BINARY, QByteArray("\x01", 1));
    RegistrySettingsStore store(key);
    store.open();
    EXPECT_EQ(errorOf([&] { store.readString("Name", "Up", QString()); }), QStringLiteral("'Up' のデータ型が不正です"));
    // A value that could not be copied must not be listed as kept.
    EXPECT_TRUE(store.takeKeptValues().isEmpty());
}

// The window's settings over the registry: a value of another type costs
// that value only, the box says where it went, and the close writes text
// over it without copying the whole key again.
TEST_F(RegistrySettingsTest, TheWindowKeepsEveryOtherValue) {
    const DWORD number = 18;
    seed("Name", "Up", REG_BINARY, QByteArray("\x01\x02", 2));
    seed("Name", "Down", REG_SZ, text(QStringLiteral("山田")));
    seed("Locate", "Top", REG_SZ, text("25"));
    seed("Output", "Diameter", REG_DWORD, QByteArray(reinterpret_cast<const char *>(&number), 4));
    seed("Output", "Dpi", REG_SZ, text("300"));
    BoxRecorder boxes;
    // AppSettings gets a function that makes a store, not a store, so each one it asks for is
    // opened on this test's key.
    AppSettings settings([&] { return std::make_unique<RegistrySettingsStore>(key); }, QStringLiteral("C:/Tools"));
    SettingValues values = settings.read();
    const QStringList errors = boxes.errors();
    // Two values have the wrong type, Name\Up and Output\Diameter, but only the first may show a
    // box.
    ASSERT_EQ(errors.size(), 1) << errors.join('\n').toStdString();
    // The path is known only from the message: what follows the first "、" and comes before "
    // に写して".
    const QString copy = errors[0].section(QStringLiteral("、"), 1).section(QStringLiteral(" に写して"), 0, 0);
    copies << copy;
    EXPECT_EQ(errors[0], QStringLiteral("設定 Name\\Up の値の種類が違うため、%1 に写して既定値を使います.").arg(copy));
    EXPECT_TRUE(copy.startsWith(key + QStringLiteral(".bad-value-"))) << copy.toStdString();
    EXPECT_EQ(values.at(Setting::UpperText).toString(), QStringLiteral("氏"));
    EXPECT_EQ(values.at(Setting::LowerText).toString(), QStringLiteral("山田"));
    EXPECT_EQ(values.at(Setting::Top).toInt(), 25);
    EXPECT_EQ(values.at(Setting::Dpi).toString(), QStringLiteral("300")) << "the section's other values are kept";
    EXPECT_EQ(values.count(Setting::Diameter), 0u) << "the output size's own rule: left out without a word";
    // Left out without a box, yet copied aside like the other, so the old value is not lost.
    EXPECT_EQ(typeOf(copy + "\\Output", "Diameter"), DWORD(REG_DWORD));

    // Writes the values as they were read, so Name\Up now gets its default as text in place of the
    // binary data.
    ASSERT_TRUE(settings.writeOnClose(values));
    EXPECT_EQ(typeOf(key + "\\Name", "Up"), DWORD(REG_SZ));
    EXPECT_EQ(typeOf(key + "\\Output", "Diameter"), DWORD(REG_SZ)) << "written over, or it is copied at every start";
    // A new store shows what really reached the registry, not what the first one may remember.
    RegistrySettingsStore again(key);
    again.open();
    EXPECT_EQ(again.readString("Name", "Up", QString()), QStringLiteral("氏"));
    EXPECT_EQ(again.readString("Name", "Down", QString()), QStringLiteral("山田"));
    EXPECT_EQ(again.readString("Output", "Dpi", QString()), QStringLiteral("300"));
    EXPECT_TRUE(again.takeKeptValues().isEmpty());

    // No second copy of the whole key: the values were copied one by one.
    HKEY software = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, &software), ERROR_SUCCESS);
    QStringList besides;
    // The length is both input and output: the room with the NUL going in, the characters without
    // it coming back. It is therefore set anew in each turn, and 256 holds the longest key name,
    // 255, with its NUL.
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD length = 256;
        if (RegEnumKeyExW(software, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        const QString found = QStringLiteral("Software\\") + QString::fromWCharArray(name, int(length));
        // The dot leaves out the key itself and finds only names made by adding to it.
        if (found.startsWith(key + QLatin1Char('.')))
            besides << found;
    }
    RegCloseKey(software);
    // Added before the check, so that an unexpected copy is deleted too. The path already in the
    // list comes twice, and deleting it again does no harm.
    copies << besides;
    EXPECT_EQ(besides, QStringList{copy});
}

TEST_F(RegistrySettingsTest, WritesTextValuesInSubkeys) {
    RegistrySettingsStore store(key);
    store.open();
    store.writeInteger("Locate", "Top", -12);
    // The number above is written outside an update, these two texts inside one; both ways must
    // end up in the registry.
    store.beginUpdate();
    store.writeString("Name", "Up", QStringLiteral("ｿｳﾑ"));
    store.writeString("Name", "Down", QString());
    store.commitUpdate();
    EXPECT_EQ(typeOf(key + "\\Locate", "Top"), DWORD(REG_SZ)) << "numbers are stored as text";
    EXPECT_EQ(typeOf(key + "\\Name", "Up"), DWORD(REG_SZ));
    RegistrySettingsStore again(key);
    again.open();
    EXPECT_EQ(again.readInteger("Locate", "Top", 0), -12);
    EXPECT_EQ(again.readString("Name", "Up", ""), QStringLiteral("ｿｳﾑ"));
    // Empty text is stored as a value of its own; were it dropped, the default "x" would come
    // back.
    EXPECT_EQ(again.readString("Name", "Down", "x"), QString());
}

TEST_F(RegistrySettingsTest, AFailedUpdatePutsBackWhatItChanged) {
    seed("Name", "Up", REG_SZ, text(QStringLiteral("総務")));
    RegistrySettingsStore store(key);
    store.open();
    store.beginUpdate();
    store.writeString("Name", "Up", QStringLiteral("経理"));
    store.writeString("Fresh", "Value", QStringLiteral("1"));
    // Registry value names end at 16383 characters, so Windows refuses this one. The call itself
    // must not throw: the error is expected from commitUpdate, after the two good writes.
    store.writeString("Name", QString(20000, QLatin1Char('x')), QStringLiteral("too long a name")); // refused
    const QString error = errorOf([&] { store.commitUpdate(); });
    EXPECT_TRUE(error.startsWith(QStringLiteral("'Up' の設定に失敗しました\nHKEY_CURRENT_USER\\") + key)) << error.toStdString();
    // Name\Up existed before the update and gets its old text back, whereas Fresh was made by it
    // and has to go.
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
    // copyPath gives the latest copy only, so it is noted before the next keepCopy replaces it.
    copies << store.copyPath();
    EXPECT_TRUE(store.copyPath().startsWith(key + QStringLiteral(".bad-value-"))) << store.copyPath().toStdString();
    EXPECT_EQ(typeOf(store.copyPath() + "\\Name", "Up"), DWORD(REG_SZ));
    EXPECT_EQ(typeOf(store.copyPath() + "\\Check", "Check1"), DWORD(REG_DWORD)) << "copied as it was, type and all";
    store.keepCopy(QStringLiteral("bad-value"));
    copies << store.copyPath();
    EXPECT_NE(copies[0], copies[1]) << "a second copy in the same second gets a name of its own";
}
