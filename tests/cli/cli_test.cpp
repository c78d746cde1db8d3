#include "cli/commandline.h"
#include "cli/options.h"
#include "datetext/datetext.h"
#include "export/formats.h"
#include "seal/stamps.h"
#include "export/bmp.h"
#include "fullfilesystem.h"
#include "inprocesscli.h"
#include "onepagepdf.h"
#include "pdf/module.h"
#include "platform/files.h"
#include "platform/fontcoverage.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

class CommandLineTest : public ::testing::Test, protected TestFolder {
protected:
    void SetUp() override {
        if (!QFontDatabase::hasFamily(QStringLiteral("IPAPGothic")))
            GTEST_SKIP() << "fonts-ipafont-gothic is not installed";
    }
    // Runs the command line in this process: its exit code, and what it said.
    int run(const QStringList &args) {
        const InProcessRun ran = runInProcess(args);
        said = ran.said;
        errors = ran.errors;
        return ran.code;
    }

    QString said, errors;
};

} // namespace

TEST_F(CommandLineTest, OneSealInEveryType) {
    const struct {
        QStringList args;
        const char *file;
        QByteArray magic;
    } cases[] = {
        {{"-o", "seal.bmp"}, "seal.bmp", "BM"},
        {{"--date", "2026-12-16", "--date-style", "era", "--zero-suppress", "--upper", "経理", "--lower", "山田", "-o",
          "seal.png"},
         "seal.png",
         "\x89PNG"},
        {{"--date-text", "26.12.16", "--no-lower", "-o", "seal.svg", "--diameter", "16", "--dpi", "1200"}, "seal.svg", "<?xml"},
        {{"--no-date", "--no-upper", "-o", "seal.pdf"}, "seal.pdf", "%PDF"},
        {{"--format", "png", "-o", "seal.dat"}, "seal.dat", "\x89PNG"},
    };
    for (const auto &c : cases) {
        QStringList args = c.args;
        const qsizetype o = args.indexOf(QStringLiteral("-o"));
        args[o + 1] = path(args[o + 1]);
        EXPECT_EQ(run(args), cli::Success) << errors.toStdString();
        EXPECT_TRUE(errors.isEmpty()) << errors.toStdString();
        EXPECT_TRUE(content(QString::fromLatin1(c.file)).startsWith(c.magic)) << c.file;
    }
    EXPECT_EQ(content("seal.bmp").size(), 170462);
}

// Refused input and bad options: exit 2, a message naming what was wrong,
// and no file. A write that fails: exit 1 and the file message.
TEST_F(CommandLineTest, ErrorsAndExitCodes) {
    const struct {
        QStringList args;
        int code;
        const char *message;
    } cases[] = {
        {{"--upper", "abc"}, cli::UsageError, "--upper: 入力ミスですよ"},
        {{"--lower", "山田太郎一二"}, cli::UsageError, "--lower: 入力ミスですよ"},
        {{"--date", "2026-13-01"}, cli::UsageError, "--date: '2026-13-01' は日付ではありません"},
        {{"--date-style", "showa"}, cli::UsageError, "--date-style: 'showa'"},
        {{"--diameter", "9"}, cli::UsageError, "--diameter:"},
        {{"--dpi", "abc"}, cli::UsageError, "--dpi:"},
        {{"--format", "gif"}, cli::UsageError, "--format: 'gif'"},
        // Qt's parser says it in Japanese too, on every desktop.
        {{"--bogus"}, cli::UsageError, "'bogus' は未知のオプションです"},
    };
    for (const auto &c : cases) {
        QStringList args = c.args;
        args << QStringLiteral("-o") << path(QStringLiteral("never.png"));
        const int code = run(args);
        EXPECT_EQ(code, c.code) << c.args.join(' ').toStdString();
        EXPECT_TRUE(errors.contains(QString::fromUtf8(c.message))) << errors.toStdString();
        EXPECT_FALSE(QFile::exists(path(QStringLiteral("never.png"))));
    }
    EXPECT_EQ(run({"-o", path("seal.gif")}), cli::UsageError);
    EXPECT_TRUE(errors.contains("は種類がわかりません"));
    EXPECT_EQ(run({}), cli::UsageError);

    const QString missing = path(QStringLiteral("no/such/seal.png"));
    EXPECT_EQ(run({"-o", missing}), cli::WriteFailed);
    EXPECT_EQ(errors.trimmed(), QStringLiteral("--output: ファイル %1 を作成できません: %2")
                                    .arg(QDir::toNativeSeparators(missing), platform::systemReason(platform::FileProblem::NotFound)));
}

// Each message says what is really wrong: a grouping comma is no decimal
// point, a name can be too long, a file is no folder.
TEST_F(CommandLineTest, MessagesNameTheRealProblem) {
    write("plain.txt", "not a folder");
    write("one.csv", "upper\n経理\n");
    const struct {
        QStringList args;
        int code;
        QString message;
    } cases[] = {
        {{"--diameter", "0,018", "-o", path("x.png")}, cli::UsageError, "--diameter: '0,018' は 10〜60 の数ではありません"},
        {{"--diameter", "1,8e1", "-o", path("x.png")}, cli::UsageError, "--diameter:"},
        {{"--dpi", "1,200", "-o", path("x.png")}, cli::UsageError, "--dpi: '1,200'"},
        {{"-o", path(QString(300, 'a') + ".png")}, cli::WriteFailed,
         platform::systemReason(platform::FileProblem::NameTooLong)},
        {{"-o", path(QString(300, 'a') + "/x.png")}, cli::WriteFailed,
         platform::systemReason(platform::FileProblem::NameTooLong)},
        {{"-o", path(QString("b/").repeated(2100) + "x.png")}, cli::WriteFailed,
         platform::systemReason(platform::FileProblem::NameTooLong)},
        {{"--batch", path("one.csv"), "--output-dir", path("plain.txt")}, cli::UsageError,
         QStringLiteral("--output-dir: %1 はフォルダではありません").arg(QDir::toNativeSeparators(path("plain.txt")))},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(run(c.args), c.code) << c.args.join(' ').toStdString();
        EXPECT_TRUE(errors.contains(c.message)) << errors.toStdString();
    }
    EXPECT_EQ(run({"--diameter", "１８．５", "-o", path("ok.svg")}), cli::Success) << "full-width digits still count";
}

// Names starting with ":" are files, not Qt resources; a FIFO or a device
// given as the output is written into and stays what it is.
TEST_F(CommandLineTest, OddTargetsAreFilesLikeAnyOther) {
#ifdef Q_OS_WIN
    GTEST_SKIP() << "\":\" starts no Windows name; FIFOs and devices as POSIX has them";
#else
    const QString before = QDir::currentPath();
    QDir::setCurrent(dir.path());
    EXPECT_EQ(run({"-o", ":colon.bmp"}), cli::Success) << errors.toStdString();
    write("colon.csv", "output\n:row.png\n");
    EXPECT_EQ(run({"--batch", "colon.csv"}), cli::Success) << errors.toStdString();
    QDir::setCurrent(before);
    QDir().mkpath(path("out"));
    EXPECT_EQ(run({"--batch", path("colon.csv"), "--output-dir", path("out")}), cli::Success) << errors.toStdString();
    EXPECT_TRUE(QFileInfo::exists(dir.path() + "/out/:row.png"));
    // (QDir::filePath would take these names for resources.)
    EXPECT_EQ(QFileInfo(dir.path() + "/:colon.bmp").size(), 170462);
    EXPECT_EQ(QFileInfo(dir.path() + "/:row.png").suffix(), "png");
    EXPECT_TRUE(QFileInfo::exists(dir.path() + "/:row.png"));

    EXPECT_EQ(run({"--format", "bmp", "-o", "/dev/null"}), cli::Success);
    struct stat st {};
    ASSERT_EQ(::stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));

    const QString fifo = path("seal.fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const int fd = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(run({"--format", "svg", "-o", fifo}), cli::Success) << errors.toStdString();
    char head[5] = {};
    EXPECT_EQ(::read(fd, head, 5), 5);
    EXPECT_EQ(QByteArray(head, 5), QByteArray("<?xml"));
    ::close(fd);
    ASSERT_EQ(::stat(QFile::encodeName(fifo).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
#endif
}

// A full disk: every type over an old file smaller and larger than Qt's
// write buffer. The old bytes stay, the failure says so, exit 1.
TEST_F(CommandLineTest, FullDiskLosesNothing) {
    SmallFileSystem disk;
    if (!disk.mounted())
        GTEST_SKIP() << disk.skipReason();
    const QByteArray small(200, 's'), large(40 * 1024, 'L');
    const QStringList types = {"bmp", "png", "svg", "pdf"};
    for (const QString &type : types) {
        for (const QString size : {"small", "large"}) {
            QFile f(disk.path(size + "." + type));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(size == "small" ? small : large);
        }
    }
    disk.fill();
    for (const QString &type : types) {
        for (const QString size : {"small", "large"}) {
            const QString target = disk.path(size + "." + type);
            EXPECT_EQ(run({"--dpi", "1200", "-o", target}), cli::WriteFailed) << target.toStdString();
            EXPECT_TRUE(errors.startsWith("--output: ストリームへの書き込みエラー: ") ||
                        errors.startsWith("--output: ファイル"))
                << errors.toStdString();
            QFile f(target);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(f.readAll(), size == "small" ? small : large) << target.toStdString();
        }
    }
}

// Nothing a batch writes may replace its own CSV or what an earlier row
// wrote, whatever the spelling, nor leave the output folder through a link;
// a name must say a type the row can write. Each such row is an error.
TEST_F(CommandLineTest, BatchNeverWritesOverItsInputOrItself) {
    QDir().mkpath(path("out"));
    write("victim.png", "not the batch's");
#ifdef Q_OS_WIN // a shortcut is no link to write through: an alias by case instead
    const char *alias = "First.png";
    const QString aliasSaid = "line 5: output: 'First.png' は line 2 で書き出し済みです";
    const char *device = "CON.png";
#else
    const char *alias = "alias.png";
    const QString aliasSaid = "line 5: output: 'alias.png' は line 2 で書き出し済みです";
    ASSERT_TRUE(QFile::link(path("out/first.png"), path("out/alias.png")));
    ASSERT_TRUE(QFile::link(path("victim.png"), path("out/outside.png")));
    const char *device = "outside.png";
#endif
    const QByteArray csv = QByteArray("upper,output\n"
                                      "経理,first.png\n"
                                      "総務,list.csv\n"
                                      "営業,first.png\n"
                                      "人事,") + alias + "\n"
                                                         "法務,second.png\n"
                                                         "企画,photo.jpg\n"
                                                         "広報,noname\n"
                                                         "監査," + device + "\n";
    write("out/list.csv", csv);
    EXPECT_EQ(run({"--batch", path("out/list.csv"), "--output-dir", path("out")}), cli::WriteFailed);
    EXPECT_EQ(content("out/list.csv"), csv) << "the batch file is untouched";
    EXPECT_EQ(errors.trimmed().split('\n'),
              (QStringList{"line 3: output: 'list.csv' はバッチファイルそのものです",
                           "line 4: output: 'first.png' は line 2 で書き出し済みです", aliasSaid,
                           "line 7: output: 'photo.jpg' は種類がわかりません（.bmp、.png、.svg、.pdf のどれかにするか、--format で指定してください）",
                           "line 8: output: 'noname' は種類がわかりません（.bmp、.png、.svg、.pdf のどれかにするか、--format で指定してください）",
#ifdef Q_OS_WIN
                           "line 9: output: 'CON.png' は出力フォルダの中のファイル名ではありません"
#else
                           "line 9: output: 'outside.png' はリンクです（バッチは --output-dir の中にだけ書き出します）"
#endif
              }));
    EXPECT_TRUE(content("out/second.png").startsWith("\x89PNG"));
    EXPECT_EQ(content("victim.png"), "not the batch's");
    EXPECT_FALSE(QFile::exists(path("out/photo.jpg")));
}

// A file that is not CSV makes nothing at all, and says on which line it broke.
TEST_F(CommandLineTest, BrokenCsvMakesNothing) {
    QDir().mkpath(path("out"));
    write("broken.csv", "upper,output\n経理,a.png\n総務,b.png\n\"open,c.png\n");
    EXPECT_EQ(run({"--batch", path("broken.csv"), "--output-dir", path("out")}), cli::UsageError);
    EXPECT_TRUE(errors.startsWith("--batch: line 4: CSV の書式が正しくありません")) << errors.toStdString();
    EXPECT_TRUE(QDir(path("out")).isEmpty());
    write("midway.csv", "upper,output\n経理,a.png\n総\"務,b.png\n");
    EXPECT_EQ(run({"--batch", path("midway.csv"), "--output-dir", path("out")}), cli::UsageError);
    EXPECT_TRUE(errors.startsWith("--batch: line 3: CSV の書式が正しくありません")) << errors.toStdString();
    EXPECT_TRUE(QDir(path("out")).isEmpty());
}

TEST_F(CommandLineTest, HelpAndVersion) {
    EXPECT_EQ(run({"--version"}), cli::Success);
    EXPECT_EQ(said.trimmed(), QStringLiteral("sealday " SEALDAY_VERSION));
    EXPECT_EQ(run({"--help"}), cli::Success);
    for (const char *option : {"--output", "--date-style", "--batch", "--output-dir", "--diameter", "--no-lower"})
        EXPECT_TRUE(said.contains(QLatin1String(option))) << option;
    EXPECT_TRUE(said.startsWith(QStringLiteral("使い方: sealday [オプション]\n"))) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("  -o, --output <FILE>"))) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("上の文字（既定は氏）。")));
    // Each line fits an 80-column terminal, where a full-width character takes two.
    for (const QString &line : said.split(QLatin1Char('\n'))) {
        int columns = 0;
        for (const char32_t c : line.toUcs4())
            columns += (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xFF00 && c <= 0xFF60) ? 2 : 1;
        EXPECT_LE(columns, 80) << line.toStdString();
    }
    EXPECT_EQ(run({"--bogus"}), cli::UsageError);
    EXPECT_TRUE(errors.endsWith(QStringLiteral("使い方は sealday --help で表示されます。\n"))) << errors.toStdString();
}

TEST(HelpText, WrapsAtBlanksAndBetweenFullWidthCharactersButNotBeforeClosingMarks) {
    const struct {
        const char *text;
        int width;
        QStringList lines;
    } cases[] = {
        {"one two three", 7, {"one two", "three"}},
        {"日付印を作ります", 8, {"日付印を", "作ります"}},
        // 、 and 。 stay with the character before them; （ with the one after it.
        {"上の文字、下の文字", 10, {"上の文字、", "下の文字"}},
        {"直径（mm）を", 6, {"直径", "（mm）", "を"}},
        {"PDF に押印", 6, {"PDF に", "押印"}},
        {"averyveryverylongword x", 5, {"averyveryverylongword", "x"}},
        {"ｽｽﾞｷ ﾀﾛｳ", 4, {"ｽｽﾞｷ", "ﾀﾛｳ"}}, // half-width katakana take one column
        {"書式: 0|two、1|four", 13, {"書式: 0|two、", "1|four"}},
    };
    for (const auto &c : cases) {
        const QStringList got = cli::wrapToColumns(QString::fromUtf8(c.text), c.width);
        EXPECT_EQ(got, c.lines) << c.text;
    }
}

// The manual page tells the same defaults and ranges as the program.
TEST(ManualPage, TellsTheProgramsOwnDefaultsAndRanges) {
    QFile page(QStringLiteral(SEALDAY_SOURCE_DIR "/packaging/sealday.1.in"));
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(page.readAll());
    using exporting::OutputSize;
    const auto number = [](double v) { return QString::number(v); };
    const QStringList &styles = datetext::styleNames();
    for (const QString &fact : {
             QStringLiteral("0 or %1 (default), 1 or %2, 2 or %3, 3 or %4").arg(styles[0], styles[1], styles[2], styles[3]),
             QStringLiteral("(default %1 and %2)").arg(seal::kDefaultUpperText, seal::kDefaultLowerText),
             QStringLiteral("(%1 to %2 mm, default %3)")
                 .arg(number(OutputSize::kMinDiameterMm), number(OutputSize::kMaxDiameterMm), number(OutputSize::kDefaultDiameterMm)),
             QStringLiteral("(%1 to %2, default %3)").arg(OutputSize::kMinDpi).arg(OutputSize::kMaxDpi).arg(OutputSize::kDefaultDpi),
             QStringLiteral("\"sealday @PROJECT_VERSION@\""),
         })
        EXPECT_TRUE(text.contains(fact)) << fact.toStdString();

    // Every option --help lists has an entry of its own (troff spells - as \-).
    const InProcessRun help = runInProcess({QStringLiteral("--help")});
    ASSERT_EQ(help.code, cli::Success);
    static const QRegularExpression option(QStringLiteral("(?:^|, )(--?[a-z][a-z-]*)"), QRegularExpression::MultilineOption);
    QStringList options;
    for (const QString &line : help.said.split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("  -")))
            for (auto it = option.globalMatch(line.trimmed()); it.hasNext();)
                options << it.next().captured(1);
    EXPECT_GE(options.size(), 20) << help.said.toStdString();
    for (const QString &name : options) {
        QString troff = name;
        troff.replace(QLatin1Char('-'), QStringLiteral("\\-"));
        EXPECT_TRUE(text.contains(QStringLiteral("\\fB") + troff + QStringLiteral("\\fR"))) << name.toStdString();
    }
}

// A batch: quoted fields with commas and line breaks, a bad row reported by its
// line while the others are made, and no file written outside the folder.
TEST_F(CommandLineTest, BatchOfSeals) {
    QDir().mkpath(path("out"));
    write("staff.csv", "\xEF\xBB\xBFupper,lower,date,date_style,zero_suppress,output\n"
                       "経理,山田,2026-12-16,era,1,yamada.png\n"
                       "\"総務\",\"田中\",2019-05-01,3,0,\"tanaka, a.svg\"\n"
                       "営業,abc,,,,bad.png\n"
                       "人事,佐藤,2020-02-30,,,sato.png\n"
                       "法務,鈴木,,,,../escape.png\n"
                       "\"企画\",\"高橋\",,heisei,yes,\"multi\nline.pdf\"\n"
                       ",,,,,\n");
    EXPECT_EQ(run({"--batch", path("staff.csv"), "--output-dir", path("out")}), cli::WriteFailed);
    EXPECT_TRUE(content("out/yamada.png").startsWith("\x89PNG"));
    EXPECT_TRUE(content("out/tanaka, a.svg").startsWith("<?xml"));
    EXPECT_TRUE(content("out/7.png").startsWith("\x89PNG")) << "row 7 has no name: its number and --format's type";
    QStringList lines = errors.trimmed().split('\n');
#ifdef Q_OS_WIN // no Windows file name holds a line break: that row fails on its own
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines.takeLast().startsWith("line 7: output: ")) << errors.toStdString();
#else
    EXPECT_TRUE(content("out/multi\nline.pdf").startsWith("%PDF"));
#endif
    EXPECT_EQ(lines, (QStringList{"line 4: lower: 入力ミスですよ", "line 5: date: '2020-02-30' は日付ではありません（2026-01-05、2026/1/5、2026年1月5日、令和8年1月5日、R8.1.5 の形で）",
                                  "line 6: output: '../escape.png' は出力フォルダの中のファイル名ではありません"}));
    EXPECT_FALSE(QFile::exists(path("escape.png")));
    EXPECT_FALSE(QFile::exists(path("out/bad.png")));

    write("bad.csv", "upper,colour\n氏,red\n");
    EXPECT_EQ(run({"--batch", path("bad.csv"), "--output-dir", path("out")}), cli::UsageError);
    EXPECT_TRUE(errors.contains("列 'colour' は使えません"));
    write("broken.csv", "upper\n\"never closed\n");
    EXPECT_EQ(run({"--batch", path("broken.csv"), "--output-dir", path("out")}), cli::UsageError);
}

// The real program, with no display at all.
TEST_F(CommandLineTest, RunsWithoutADisplay) {
    QProcess sealday;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config")));
    sealday.setProcessEnvironment(env);
    sealday.start(QStringLiteral(SEALDAY_EXECUTABLE), {QStringLiteral("--upper"), QStringLiteral("経理"),
                                                        QStringLiteral("-o"), path(QStringLiteral("seal.png"))});
    ASSERT_TRUE(sealday.waitForFinished(60000));
    EXPECT_EQ(sealday.exitCode(), 0) << sealday.readAllStandardError().toStdString();
    EXPECT_TRUE(sealday.readAllStandardError().isEmpty());
    EXPECT_TRUE(content(QStringLiteral("seal.png")).startsWith("\x89PNG"));
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("config/SEALDAY")))) << "the settings are never touched";
}

// A seal made on the command line never loads Qt Widgets, qpdf or Poppler:
// the window and PDFs are modules, loaded when needed from beside the
// program. Without them the program still makes seals and says clearly what
// it cannot do.
TEST_F(CommandLineTest, TheWindowAndPdfsComeWithTheirModules) {
#if !SEALDAY_WINDOW_MODULE
    GTEST_SKIP() << "this build links the window in";
#else
    if (const QString readelf = QStandardPaths::findExecutable(QStringLiteral("readelf")); !readelf.isEmpty()) {
        QProcess needed;
        needed.start(readelf, {QStringLiteral("-d"), QStringLiteral(SEALDAY_EXECUTABLE)});
        ASSERT_TRUE(needed.waitForFinished(60000));
        const QByteArray libraries = needed.readAllStandardOutput();
        EXPECT_TRUE(libraries.contains("libQt6Gui")) << libraries.toStdString();
        for (const char *library : {"libQt6Widgets", "libqpdf", "libpoppler"})
            EXPECT_FALSE(libraries.contains(library)) << libraries.toStdString();
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("SEALDAY_WINDOW_MODULE"));
    env.remove(QStringLiteral("SEALDAY_PDF_MODULE"));
    env.insert(QStringLiteral("HOME"), path(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("home/.config")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    const QStringList offscreen = {QStringLiteral("-platform"), QStringLiteral("offscreen")};

    QProcess window; // the program as built, its modules beside it
    window.setProcessEnvironment(env);
    window.start(QStringLiteral(SEALDAY_EXECUTABLE), offscreen);
    EXPECT_FALSE(window.waitForFinished(3000)) << "the window stays open: " << window.readAllStandardError().toStdString();
    window.kill();
    window.waitForFinished();

    // A module the user names is the one used or none, whatever sits beside
    // the program; a module that gives no table, or that calls a function
    // nothing links it with, is refused, never called.
    write(QStringLiteral("named.pdf"), onePagePdf("[0 0 595 842]", {}, false));
    QStringList named{path(QStringLiteral("missing.so"))};
#ifdef SEALDAY_NULL_MODULE
    named << QStringLiteral(SEALDAY_NULL_MODULE) << QStringLiteral(SEALDAY_UNLINKED_MODULE);
#endif
    for (const QString &module : named) {
        QProcess stamp;
        QProcessEnvironment withModule = env;
        withModule.insert(QStringLiteral("SEALDAY_PDF_MODULE"), module);
        stamp.setProcessEnvironment(withModule);
        stamp.start(QStringLiteral(SEALDAY_EXECUTABLE), {QStringLiteral("--stamp-pdf"), path(QStringLiteral("named.pdf"))});
        ASSERT_TRUE(stamp.waitForFinished(60000));
        const QString said = QString::fromUtf8(stamp.readAllStandardError());
        EXPECT_EQ(stamp.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(stamp.exitCode(), cli::UsageError) << said.toStdString();
        EXPECT_TRUE(said.contains(QStringLiteral("SEALDAY_PDF_MODULE=") + module + QStringLiteral(": "))) << said.toStdString();
        EXPECT_FALSE(QFile::exists(path(QStringLiteral("named_押印.pdf"))));
    }

    // The program alone, in a folder of its own.
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("alone"))));
    const QString alone = path(QStringLiteral("alone/sealday"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(SEALDAY_EXECUTABLE), alone));
    const auto runAlone = [&](const QStringList &args) {
        QProcess lonely;
        lonely.setProcessEnvironment(env);
        lonely.start(alone, args);
        return lonely.waitForFinished(60000) ? std::pair{lonely.exitCode(), QString::fromUtf8(lonely.readAllStandardError())}
                                             : std::pair{-1, QStringLiteral("did not finish")};
    };
    const auto [windowCode, windowSaid] = runAlone(offscreen);
    EXPECT_EQ(windowCode, 1);
    EXPECT_TRUE(windowSaid.startsWith(QStringLiteral("sealday: 画面を扱う部分（sealday-window）を読み込めません\n")))
        << windowSaid.toStdString();
    EXPECT_EQ(runAlone({QStringLiteral("-o"), path(QStringLiteral("seal.bmp"))}).first, 0) << "seals need no module";
    write(QStringLiteral("a4.pdf"), onePagePdf("[0 0 595 842]", {}, false));
    const auto [pdfCode, pdfSaid] = runAlone({QStringLiteral("--stamp-pdf"), path(QStringLiteral("a4.pdf"))});
    EXPECT_EQ(pdfCode, cli::UsageError);
    EXPECT_TRUE(pdfSaid.contains(QStringLiteral("PDF を扱う部分（sealday-pdf）を読み込めません"))) << pdfSaid.toStdString();
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("a4_押印.pdf"))));
#endif
}

namespace {
// The program itself, with `input` on its standard input: exit code, output, errors.
struct Ran {
    int code;
    QByteArray out;
    QString err;
};
Ran runProgram(const QStringList &args, const QByteArray &input = {}, const QString &folder = {}) {
    QProcess sealday;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    sealday.setProcessEnvironment(env);
    if (!folder.isEmpty())
        sealday.setWorkingDirectory(folder);
    sealday.start(QStringLiteral(SEALDAY_EXECUTABLE), args);
    sealday.write(input);
    sealday.closeWriteChannel();
    if (!sealday.waitForFinished(60000))
        return {-1, {}, QStringLiteral("did not finish")};
    return {sealday.exitCode(), sealday.readAllStandardOutput(), QString::fromUtf8(sealday.readAllStandardError())};
}
} // namespace

// Pipes: '-o -' writes the file to standard output (its type from --format),
// '--batch -' reads the CSV from standard input.
TEST_F(CommandLineTest, StandardInputAndOutput) {
    const Ran png = runProgram({"--format", "png", "-o", "-", "--date", "2026-12-16"});
    EXPECT_EQ(png.code, cli::Success) << png.err.toStdString();
    EXPECT_TRUE(png.out.startsWith("\x89PNG"));
    const Ran bmp = runProgram({"--format", "bmp", "-o", "-", "--date", "2026-12-16"});
    ASSERT_EQ(run({"-o", "same.bmp", "--date", "2026-12-16", "--output-dir", "."}), cli::UsageError);
    EXPECT_TRUE(errors.startsWith(QStringLiteral("--output-dir: "))) << errors.toStdString();
    ASSERT_EQ(run({"-o", path("file.bmp"), "--date", "2026-12-16"}), cli::Success);
    EXPECT_EQ(bmp.out, content("file.bmp")) << "the same bytes as the file";

    EXPECT_EQ(run({"-o", "-"}), cli::UsageError);
    EXPECT_TRUE(errors.contains(QStringLiteral("--format"))) << errors.toStdString();
    EXPECT_FALSE(QFile::exists(QStringLiteral("-")));

    const Ran batch = runProgram({"--batch", "-", "--output-dir", dir.path()}, "upper,output\n経理,piped.png\n");
    EXPECT_EQ(batch.code, cli::Success) << batch.err.toStdString();
    EXPECT_TRUE(content("piped.png").startsWith("\x89PNG"));
}

// A batch file saved by Excel on Japanese Windows is code page 932: read as
// such when it is not UTF-8, or as told by --encoding. A cell that is no text
// of the encoding is its row's error; no replacement character is stamped.
TEST_F(CommandLineTest, BatchEncodings) {
    const QByteArray cp932 = "upper,lower,output\r\n\x8c\x6f\x97\x9d,\x8e\x52\x93\x63,sjis.bmp\r\n"; // 経理,山田
    write(QStringLiteral("excel.csv"), cp932);
    ASSERT_EQ(run({"--batch", path("excel.csv"), "--output-dir", dir.path(), "--date", "2026-12-16"}), cli::Success)
        << errors.toStdString();
    ASSERT_EQ(run({"-o", path("utf8.bmp"), "--upper", "経理", "--lower", "山田", "--date", "2026-12-16"}), cli::Success);
    EXPECT_EQ(content("sjis.bmp"), content("utf8.bmp"));
    const QByteArray utf8 = "\xEF\xBB\xBFupper,output\n経理,bom.bmp\n";
    write(QStringLiteral("bom.csv"), utf8);
    ASSERT_EQ(run({"--batch", path("bom.csv"), "--output-dir", dir.path(), "--date", "2026-12-16"}), cli::Success);

    const struct {
        const char *name;
        QByteArray bytes;
        const char *encoding;
        const char *error; // the row's error, or nothing when every row is made
    } cases[] = {
        {"forced.csv", cp932, "utf-8", "line 2: upper: utf-8 の文字として読めません"},
        {"broken.csv", "upper,output\n\x81\x39,a.bmp\n", nullptr, "line 2: upper: cp932 の文字として読めません"},
        {"mixed.csv", "upper,output\n経理,b.bmp\n\x8c\x6f,c.bmp\n", "utf-8", "line 3: upper: utf-8 の文字として読めません"},
    };
    for (const auto &c : cases) {
        write(QString::fromLatin1(c.name), c.bytes);
        QStringList args = {"--batch", path(QString::fromLatin1(c.name)), "--output-dir", dir.path()};
        if (c.encoding)
            args << "--encoding" << c.encoding;
        EXPECT_EQ(run(args), cli::WriteFailed) << c.name;
        EXPECT_TRUE(errors.startsWith(QString::fromUtf8(c.error))) << c.name << ": " << errors.toStdString();
    }
    EXPECT_FALSE(QFile::exists(path("a.bmp")));
    EXPECT_TRUE(QFile::exists(path("b.bmp"))) << "the good rows are made";
    EXPECT_EQ(run({"--batch", path("bom.csv"), "--encoding", "latin1"}), cli::UsageError);
    EXPECT_EQ(run({"-o", path("x.bmp"), "--encoding", "cp932"}), cli::UsageError);

    // Files no guess can read right: nothing is made, and the message says why.
    QDir().mkpath(path("none"));
    const struct {
        const char *name;
        QByteArray bytes;
        const char *encoding;
        const char *said;
    } refused[] = {
        {"joined.csv", "upper,output\n\x8c\x6f\x97\x9d,j1.bmp\n経理,j2.bmp\n", nullptr,
         "--batch: UTF-8 の行（line 3）と CP932 の行（line 2）が混在しています。"},
        {"bomcp932.csv", utf8, "cp932", "--encoding: cp932 と指定されていますが、このファイルは UTF-8 です"},
        {"utf16.csv", QByteArray("\xFF\xFEu\0p\0p\0e\0r\0\n\0", 14), nullptr,
         "--batch: line 1: この CSV は UTF-16 で保存されています。UTF-8 か CP932（Shift_JIS）で保存し直してください"},
    };
    for (const auto &c : refused) {
        write(QString::fromLatin1(c.name), c.bytes);
        QStringList args = {"--batch", path(QString::fromLatin1(c.name)), "--output-dir", path("none")};
        if (c.encoding)
            args << "--encoding" << c.encoding;
        EXPECT_EQ(run(args), cli::UsageError) << c.name;
        EXPECT_TRUE(errors.startsWith(QString::fromUtf8(c.said))) << c.name << ": " << errors.toStdString();
    }
    EXPECT_TRUE(QDir(path("none")).isEmpty());
}

// Lines as old Macs end them count as lines; a row larger than any seal can
// use is that row's error, and memory stays flat however large it is (see
// the bench for the measure).
TEST_F(CommandLineTest, BatchLinesAndOversizedRows) {
    QDir().mkpath(path("out"));
    write("cr.csv", "upper,output\r経理,a.png\r総務,b.jpg\r人事,c.png\r");
    EXPECT_EQ(run({"--batch", path("cr.csv"), "--output-dir", path("out")}), cli::WriteFailed);
    EXPECT_EQ(errors.trimmed(), QStringLiteral("line 3: output: 'b.jpg' は種類がわかりません（.bmp、.png、.svg、.pdf のどれかにするか、--format で指定してください）"));
    EXPECT_EQ(QDir(path("out")).entryList(QDir::Files), (QStringList{"a.png", "c.png"}));

    QByteArray big = "upper,output\n経理,d.png\n\"";
    big += QByteArray(3 << 20, 'x') + "\",e.png\n"; // one quoted cell of 3 MiB
    big += "総務,f.png\n" + QByteArray(2000, ',') + "\n";
    write("big.csv", big);
    EXPECT_EQ(run({"--batch", path("big.csv"), "--output-dir", path("out")}), cli::WriteFailed);
    EXPECT_EQ(errors.trimmed().split('\n'),
              (QStringList{"line 3: この行は印影に使える大きさを超えています（1 MiB、1000 列まで）",
                           "line 5: この行は印影に使える大きさを超えています（1 MiB、1000 列まで）"}));
    EXPECT_TRUE(QFile::exists(path("out/d.png")));
    EXPECT_TRUE(QFile::exists(path("out/f.png")));
    EXPECT_FALSE(QFile::exists(path("out/e.png")));
}

// The toolkit's own options alone open the window; anything else is the
// command line.
TEST(CommandLineOrWindow, ToolkitOptionsAloneOpenTheWindow) {
    const struct {
        QStringList args;
        bool window;
    } cases[] = {
        {{}, true},
        {{"-platform", "xcb"}, true},
        {{"--platform", "offscreen", "-style=fusion", "-reverse"}, true},
        {{"-qwindowgeometry", "300x400+10+10", "-session", "abc"}, true},
        {{"-platform"}, false}, // its value is missing
        {{"-o", "seal.png"}, false},
        {{"-platform", "xcb", "-o", "seal.png"}, false},
        {{"--version"}, false},
        {{"-"}, false},
        {{"seal.png"}, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(cli::opensWindow(QStringList{"sealday"} + c.args), c.window) << c.args.join(' ').toStdString();
}

// On the command line a text no installed face can draw is refused by its option or column.
TEST_F(CommandLineTest, TextsNoFaceCanDrawAreRefused) {
    const QString unknown = QString::fromUcs4(U"\U0010FFFD");
#ifndef Q_OS_WIN // the Windows package ships no face with 𠮷
    EXPECT_EQ(run({"-o", path("a.bmp"), "--upper", "𠮷田"}), cli::Success) << errors.toStdString();
#endif
    EXPECT_EQ(run({"-o", path("b.bmp"), "--lower", "山" + unknown}), cli::UsageError);
    EXPECT_TRUE(errors.startsWith(QStringLiteral("--lower: 「%1」(U+10FFFD)").arg(unknown))) << errors.toStdString();
    EXPECT_FALSE(QFile::exists(path("b.bmp")));
    write(QStringLiteral("rows.csv"), (QStringLiteral("date_text,output\n山") + unknown + ",c.bmp\n").toUtf8());
    EXPECT_EQ(run({"--batch", path("rows.csv"), "--output-dir", dir.path()}), cli::WriteFailed);
    EXPECT_TRUE(errors.startsWith(QStringLiteral("line 2: date_text: 「"))) << errors.toStdString();
}

// The same seal whatever the desktop's language: font lists name the faces in
// the locale's language, and a face looked up by one of those names alone
// would give another seal. Every file type, a batch and a stamped PDF, made
// by the real program under each locale setting, are the bytes (for the PDF,
// the rendered page) of the C.UTF-8 run.
TEST_F(CommandLineTest, TheSameSealUnderEveryLocale) {
#ifdef Q_OS_WIN
    GTEST_SKIP() << "a Linux locale setting; the Wine check runs the Windows program in a Japanese prefix";
#else
    const QString pdftoppm = QStandardPaths::findExecutable(QStringLiteral("pdftoppm"));
    write("doc.pdf", onePagePdf("[0 0 595 842]", "0 0 1 rg 100 100 200 200 re f", true));
    write("rows.csv", "upper,lower,date,date_style,output\n"
                      "経理,山田,2026-12-16,era,a.png\n"
                      "\xe3\x81\x82\xe3\x82\x99,\xf0\xa0\xae\xb7\xe7\x94\xb0,2019-04-30,era,b.bmp\n"
                      "髙橋,ｽｽﾞｷ,2026-01-05,four-digit,c.svg\n");
    const QStringList seal = {"--date", "2026-12-16", "--upper", "経理", "--lower", "𠮷田"};
    const struct Setting {
        const char *name;
        QList<std::pair<QString, QString>> env;
    } settings[] = {
        {"C", {{"LANG", "C.UTF-8"}}},
        {"ja", {{"LANG", "ja_JP.UTF-8"}}},
        {"en", {{"LANG", "en_US.UTF-8"}}},
        {"zh", {{"LANG", "zh_CN.UTF-8"}}},
        {"ko", {{"LANG", "ko_KR.UTF-8"}}},
        {"ja_all", {{"LANG", "C.UTF-8"}, {"LC_ALL", "ja_JP.UTF-8"}}},
        {"ja_ctype", {{"LANG", "C.UTF-8"}, {"LC_CTYPE", "ja_JP.UTF-8"}}},
    };
    // Each run's files in a folder of its own, named as the setting.
    const auto makeAll = [&](const Setting &setting) {
        const QString out = path(QString::fromLatin1(setting.name));
        QDir().mkpath(out);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"LANG", "LANGUAGE", "LC_ALL", "LC_CTYPE", "LC_MESSAGES"})
            env.remove(QString::fromLatin1(name));
        for (const auto &[name, value] : setting.env)
            env.insert(name, value);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        QList<QStringList> runs;
        for (const char *type : {"bmp", "png", "svg", "pdf"})
            runs << seal + QStringList{"-o", out + "/seal." + type};
        runs << QStringList{"--batch", path("rows.csv"), "--output-dir", out};
        runs << seal + QStringList{"--stamp-pdf", path("doc.pdf"), "--at", "100,80", "-o", out + "/stamped.pdf"};
        for (const QStringList &args : runs) {
            QProcess sealday;
            sealday.setProcessEnvironment(env);
            sealday.start(QStringLiteral(SEALDAY_EXECUTABLE), args);
            ASSERT_TRUE(sealday.waitForFinished(60000));
            ASSERT_EQ(sealday.exitCode(), 0) << setting.name << ": " << sealday.readAllStandardError().toStdString();
        }
        if (!pdftoppm.isEmpty()) {
            QProcess render;
            render.start(pdftoppm, {"-r", "150", "-png", out + "/stamped.pdf", out + "/page"});
            ASSERT_TRUE(render.waitForFinished(60000));
            ASSERT_EQ(render.exitCode(), 0);
        }
    };
    for (const Setting &setting : settings)
        makeAll(setting);
    // A PDF says when it was made: that is not the seal.
    const auto withoutTime = [](QByteArray bytes) {
        static const QRegularExpression made(QStringLiteral("/CreationDate \\(D:[0-9Z+'-]*\\)"));
        return QString::fromLatin1(bytes).remove(made).toLatin1();
    };
    const QStringList files = {"seal.bmp", "seal.png", "seal.svg", "seal.pdf", "a.png", "b.bmp", "c.svg", "page-1.png"};
    for (const Setting &setting : settings) {
        for (const QString &file : files) {
            const QByteArray expected = withoutTime(content("C/" + file));
            if (file.startsWith("page") && pdftoppm.isEmpty())
                continue;
            ASSERT_FALSE(expected.isEmpty()) << file.toStdString();
            EXPECT_EQ(withoutTime(content(QString::fromLatin1(setting.name) + "/" + file)), expected)
                << file.toStdString() << " under " << setting.name;
        }
    }
#endif
}

// A character no installed face has is refused in every plane, also one that
// a Unicode newer than Qt's assigned (U+1FAE8, shaking face): exit 2, a
// message naming it, no file. It was once stamped as a box.
TEST_F(CommandLineTest, CharactersNoFaceHasAreRefusedInEveryPlane) {
    for (const char32_t c : {U'\U0001FAE8', U'\U0002FFFD', U'\U000E0080', U'\U0010FFFD'}) {
        if (platform::installedFontsHave(c) != false)
            continue;
        const QString character = QString::fromUcs4(&c, 1);
        const QString hex = QString::number(uint(c), 16).toUpper();
        for (const char *option : {"--date-text", "--upper"}) {
            EXPECT_EQ(run({option, "山" + character, "-o", path("never.bmp")}), cli::UsageError) << hex.toStdString();
            EXPECT_TRUE(errors.contains(QStringLiteral("「%1」(U+%2) を描けるフォントがありません").arg(character, hex)))
                << errors.toStdString();
            EXPECT_FALSE(QFile::exists(path("never.bmp")));
        }
    }
}

// Arguments that are no UTF-8 (a Shift_JIS name, a Latin-1 file name) are
// refused by their option's name, never stamped as U+FFFD.
TEST_F(CommandLineTest, ArgumentsThatAreNoTextAreRefused) {
#ifdef Q_OS_WIN
    GTEST_SKIP() << "POSIX only";
#else
    const struct {
        const char *shell; // after the program: printf makes the bytes
        const char *said;
    } cases[] = {
        {"--lower \"$(printf '\\216\\122\\223\\143')\" -o seal.png", "--lower: 引数が UTF-8 の文字として読めません"},
        {"--upper=\"$(printf '\\216\\122')\" -o seal.png", "--upper: 引数が UTF-8 の文字として読めません"},
        {"-o \"$(printf 'caf\\351.png')\"", "-o: 引数が UTF-8 の文字として読めません"},
    };
    for (const auto &c : cases) {
        QProcess sealday;
        sealday.setWorkingDirectory(dir.path());
        sealday.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exec \"$0\" ") + QString::fromLatin1(c.shell),
                                                  QStringLiteral(SEALDAY_EXECUTABLE)});
        ASSERT_TRUE(sealday.waitForFinished(60000));
        const QString said = QString::fromUtf8(sealday.readAllStandardError());
        EXPECT_EQ(sealday.exitCode(), cli::UsageError) << c.shell;
        EXPECT_TRUE(said.startsWith(QString::fromUtf8(c.said))) << said.toStdString();
    }
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty()) << "nothing written";
#endif
}

// The command line and a batch take a date as people write it; a form whose
// order is a guess (LibreOffice's 01/05/26) is refused with the forms taken.
TEST_F(CommandLineTest, DatesAsPeopleWriteThem) {
    ASSERT_EQ(run({"-o", path("iso.bmp"), "--date", "2026-01-05", "--date-style", "era"}), cli::Success);
    for (const char *form : {"2026/1/5", "令和8年1月5日", "R8.1.5", "２０２６年１月５日"}) {
        ASSERT_EQ(run({"-o", path("form.bmp"), "--date", QString::fromUtf8(form), "--date-style", "era"}), cli::Success)
            << form << ": " << errors.toStdString();
        EXPECT_EQ(content("form.bmp"), content("iso.bmp")) << form;
    }
    write("dates.csv", "date,output\nR08.01.05,a.bmp\n01/05/26,b.bmp\n");
    EXPECT_EQ(run({"--batch", path("dates.csv"), "--output-dir", dir.path(), "--date-style", "era"}), cli::WriteFailed);
    EXPECT_EQ(content("a.bmp"), content("iso.bmp"));
    EXPECT_EQ(errors.trimmed(), QStringLiteral("line 3: date: '01/05/26' は日付ではありません（2026-01-05、2026/1/5、2026年1月5日、"
                                               "令和8年1月5日、R8.1.5 の形で）"));
}

// Without the PDF part (a build without it, or a module that will not
// load), stamping says that it is missing, by the option and by a batch
// row, and writes nothing.
TEST_F(CommandLineTest, StampingWithoutThePdfPartSaysItIsMissing) {
    const ScopedEnvironment noModule("SEALDAY_PDF_MODULE", QFile::encodeName(path(QStringLiteral("no-such-module"))));
    if (!pdfstamp::unavailableReason())
        GTEST_SKIP() << "this process loaded the PDF part before";
    write(QStringLiteral("a4.pdf"), onePagePdf("[0 0 595 842]", {}, false));
    const QString missing = QStringLiteral("PDF を扱う部分（sealday-pdf）を読み込めません");
    EXPECT_EQ(run({"--stamp-pdf", path("a4.pdf")}), cli::UsageError);
    EXPECT_TRUE(errors.startsWith(QStringLiteral("--stamp-pdf: ") + missing)) << errors.toStdString();
    write(QStringLiteral("rows.csv"), QStringLiteral("pdf,lower\n%1,田中\n").arg(path("a4.pdf")).toUtf8());
    EXPECT_EQ(run({"--batch", path("rows.csv"), "--output-dir", dir.path()}), cli::WriteFailed);
    EXPECT_TRUE(errors.startsWith(QStringLiteral("line 2: pdf: ") + missing)) << errors.toStdString();
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("a4_押印.pdf"))));
}

#ifdef Q_OS_WIN
#include <windows.h>
#endif

// What Windows reads from sealday.exe before it runs: made for Windows 10 and
// 11, per-monitor DPI (as Qt draws), long paths, today's common controls.
TEST(ProgramManifest, SaysWhatWindowsShouldKnow) {
#ifndef Q_OS_WIN
    GTEST_SKIP() << "a manifest is what Windows reads from an executable";
#else
    HMODULE exe = LoadLibraryExW(reinterpret_cast<const wchar_t *>(
                                     QDir::toNativeSeparators(QStringLiteral(SEALDAY_EXECUTABLE)).utf16()),
                                 nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(exe, nullptr);
    HRSRC found = FindResourceW(exe, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_NE(found, nullptr) << "no manifest";
    const QByteArray manifest(static_cast<const char *>(LockResource(LoadResource(exe, found))),
                              int(SizeofResource(exe, found)));
    FreeLibrary(exe);
    for (const char *wanted : {"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}", ">PerMonitorV2</dpiAwareness>",
                               ">true/pm</dpiAware>", ">true</longPathAware>", "Microsoft.Windows.Common-Controls",
                               "level=\"asInvoker\""})
        EXPECT_TRUE(manifest.contains(wanted)) << wanted;
#endif
}

#include "cli/output.h"
#include "cli/pdfrequest.h"
#include "pdf/keyname.h"

// A token's key is refused where the build cannot sign with one, before its
// PIN is read: a standard input already taken would be said first otherwise.
TEST(SigningKeyTest, ATokenWhereTheBuildHasNoneIsRefusedBeforeThePin) {
    QString said;
    try {
        cli::readSigningKey(QStringLiteral("pkcs11:C:/Cards/card.dll;token=山田"), QStringLiteral("--sign"), true);
    } catch (const cli::Problem &problem) {
        said = problem.text();
    }
    if (pdfstamp::kSignsWithTokens) {
        EXPECT_EQ(said, QStringLiteral("--sign: 標準入力はバッチファイルが使っています"));
    } else {
        EXPECT_TRUE(said.startsWith(QStringLiteral("--sign: この SEALDAY はトークン（PKCS#11）の鍵で署名できません。")))
            << said.toStdString();
        EXPECT_TRUE(said.contains(QStringLiteral("store:"))) << "what this build signs cards with";
    }
}
