// SEALDAY's speed and memory, each next to the floor this toolkit allows.
// Run with ./scripts/bench.sh; the summary at the end compares with the targets.
#include "app/appsetup.h"
#include "app/mainwindow.h"
#include "app/sealview.h"
#include "datetext/datetext.h"
#include "export/bmp.h"
#include "export/formats.h"
#include "platform/boxes.h"
#include "seal/sealdocument.h"
#include "seal/sealrenderer.h"
#include "seal/sealpicture.h"
#include "seal/stamps.h"
#include "platform/files.h"
#include "platform/inisettings.h"

#ifdef SEALDAY_PDF_MODULE_PATH
#include "app/pdfpageview.h"
#include "app/pdfstampwindow.h"
#include "../tests/common/onepagepdf.h"
#include "pdf/qpdfdocument.h"
#include "pdf/stamping.h"
#endif

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QDateTime>
#include <QFile>
#include <QBuffer>
#include <QDate>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QtEndian>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Measures the seal program partly by calling its code in this process and partly by spawning
// whole programs, then prints the figures beside their floors and limits. main prepares the
// environment and the application, lets the library run the registered benchmarks, and hands the
// collected medians and counters to printSummary. The window benchmarks share one main window,
// made by form() at first use and destroyed before the application ends, so what one of them types
// or draws is still there for the next. The process benchmarks report CPU time and peak memory of
// the children as counters, not as loop time. The summary finds its figures by full benchmark name
// or counter key, so registrations, names and look-ups must change together.
extern char **environ;

namespace {

// Made at the first call and removed with its contents when the process exits normally. Settings,
// saved seals, batch output and generated PDFs go here.
QTemporaryDir &tempDir() {
    static QTemporaryDir dir;
    return dir;
}

// The window's owner is reachable apart from form() so that main can destroy the window while the
// QApplication still exists. A plain function static would be destroyed after main returns, too
// late for a widget.
std::unique_ptr<MainWindow> &formHolder() {
    static std::unique_ptr<MainWindow> f;
    return f;
}

// Returns the shared window and makes it on first use. Making and showing it can fall into the
// first benchmark that asks for it, so callers fetch it before their timed loop.
MainWindow &form() {
    std::unique_ptr<MainWindow> &f = formHolder();
    if (!f) {
        MainWindowEnvironment env = MainWindowEnvironment::standard();
        // The path is copied into the lambda, which may be called after this function has
        // returned. The settings thus live in the temporary directory.
        const QString settings = tempDir().filePath(QStringLiteral("SEALDAY.ini"));
        env.makeSettings = [settings] { return std::make_unique<platform::IniSettingsStore>(settings); };
        // Answers the save dialog at once with a fixed file, as nobody is there to choose one.
        env.saveDialogs.askFileName = [](QWidget *, const QString &) {
            return std::optional<QString>(tempDir().filePath("seal.BMP"));
        };
        f = std::make_unique<MainWindow>(env);
        f->show();
        // Handles the events that showing the window has queued, so that they don't land in the
        // first timed loop.
        QCoreApplication::processEvents();
    }
    return *f;
}

// findChild returns null when no child of that type has the object name, and the callers use the
// result at once. The names given here must therefore match the object names set in the window.
QLineEdit *edit(MainWindow &f, const char *name) { return f.findChild<QLineEdit *>(QString::fromLatin1(name)); }
QAbstractButton *button(MainWindow &f, const char *name) { return f.findChild<QAbstractButton *>(QString::fromLatin1(name)); }

QString todayText() {
    const QDate d = QDate::currentDate();
    return *datetext::buildDateText(d.year(), d.month(), d.day(), 0, 0);
}

// ---- Stamps ----

void BM_DateStamp_Today(benchmark::State &state) {
    MainWindow &f = form();
    // The text is set before the loop, so the figure holds the stamp without the line edit's work.
    edit(f, "dateEdit")->setText(todayText());
    for (auto _ : state)
        f.stampDate();
    state.counters["points"] = f.document().canvas().fontPoints();
}

// A date text that makes the fit loop shrink the font from 49 to about 20 points.
void BM_DateStamp_Shrink(benchmark::State &state) {
    MainWindow &f = form();
    QString text = QStringLiteral("2000.09.30");
    // Looks for the text by trial, outside the timed loop: one more zero is added and stamped
    // until the canvas reports 20 points or fewer. The last text stays in the field, and the loop
    // below stamps it again and again.
    for (;;) {
        edit(f, "dateEdit")->setText(text);
        f.stampDate();
        if (f.document().canvas().fontPoints() <= 20)
            break;
        text += QLatin1Char('0');
    }
    for (auto _ : state)
        f.stampDate();
    state.counters["points"] = f.document().canvas().fontPoints();
}

void BM_TextStamp(benchmark::State &state) {
    MainWindow &f = form();
    // The first argument picks the field, 0 for upper and 1 for lower. The second is a length in
    // bytes, counted as two for a kanji.
    const bool upper = state.range(0) == 0;
    const int bytes = int(state.range(1));
    // Half as many characters as bytes: 6 bytes give the first three, 10 bytes give the five there
    // are.
    const QString text = QStringLiteral("氏名印鑑判").left(bytes / 2);
    (upper ? edit(f, "upperTextEdit") : edit(f, "lowerTextEdit"))->setText(text);
    for (auto _ : state) {
        if (upper)
            f.stampUpperText();
        else
            f.stampLowerText();
    }
    state.counters["points"] = f.document().canvas().fontPoints();
    state.SetLabel((upper ? "upper " : "lower ") + std::to_string(bytes) + " bytes");
}

// A million characters of one kind: what a hostile or pasted text costs.
QString hugeText(int kind) {
    constexpr int n = 1000000;
    QString t;
    // Room for two UTF-16 units a character, since those above U+FFFF take a surrogate pair. A
    // million of them need 2,000,000 units, and the string needn't grow while it is filled.
    t.reserve(2 * n);
    switch (kind) {
    case 0: // all different kanji (the CJK block, cycled)
        // The offsets 0 to 20991 run from U+4E00 to U+9FFF. A million characters go through this
        // range about 47 times.
        for (int i = 0; i < n; ++i)
            t += QChar(char16_t(0x4E00 + i % 20992));
        break;
    case 1: // "0" and zero-width blanks
        t = QStringLiteral("0") + QString(n - 1, QChar(0x200B));
        break;
    case 2: // 氏 and variation selectors
        t = QStringLiteral("氏");
        // Starts at 1 because the base character already takes one of the n places. The sixteen
        // selectors U+FE00 to U+FE0F repeat in turn.
        for (int i = 1; i < n; ++i)
            t += QChar(char16_t(0xFE00 + i % 16));
        break;
    case 3: // astral-plane characters, all different ones of CJK extension B
        for (int i = 0; i < n; ++i) {
            // The offsets 0 to 42719 run from U+20000 to U+2A6DF, so the block is passed through
            // about 23 times. fromUcs4 turns each value into its surrogate pair.
            const char32_t c = 0x20000 + i % 42720;
            t += QString::fromUcs4(&c, 1);
        }
        break;
    case 5: // every code point from U+0020 to U+10FFFF, spread evenly, all planes and unassigned ones
        // The counter is 64 bits wide because i times the range reaches about 1.1 million million,
        // far beyond 32 bits. The first character is U+0020 and the last, at i = n - 1, exactly
        // U+10FFFF, with steps of about 1.11 between them.
        for (qint64 i = 0; i < n; ++i) {
            char32_t c = char32_t(0x20 + i * (0x10FFFF - 0x20) / (n - 1));
            // Moves the value past the surrogate range, so U+D800 becomes U+E000 and U+DFFF
            // becomes U+E7FF.
            if (c >= 0xD800 && c <= 0xDFFF)
                c += 0x800; // surrogates are no characters
            t += QString::fromUcs4(&c, 1);
        }
        break;
    // Kind 4 has no case of its own and ends here, which is why the list of kinds has "one kanji"
    // in fifth place.
    default: // one character a million times
        t = QString(n, QChar(u'日'));
    }
    return t;
}

// The message boxes the program has shown (none waits for a click here).
struct ShownBoxes {
    // Only ever grows. A caller notes it before an action and compares afterwards to learn whether
    // a box came up.
    int count = 0;
    QString last;
};
// Shared by the box presenter that main installs, which writes it, and BM_HugeText, which reads
// it.
ShownBoxes &shownBoxes() {
    static ShownBoxes boxes;
    return boxes;
}

// Indexed by the kind number that hugeText takes. The order must follow its cases, as both the
// benchmark's label and the summary's row use this list.
const char *const kHugeTextKinds[] = {"different kanji", "zero-width", "variation selectors", "astral", "one kanji",
                                      "every code point (U+0020 to U+10FFFF)"};

void BM_HugeText(benchmark::State &state) {
    MainWindow &f = form();
    const char *const *kinds = kHugeTextKinds;
    // The first argument is the kind of text, the second the field: 0 for the date, 1 for the
    // upper text. printSummary reads both numbers back out of the benchmark's name.
    const int kind = int(state.range(0));
    const bool date = state.range(1) == 0;
    // Two texts in turn, so that every press measures its text anew.
    const QString texts[2] = {hugeText(kind), hugeText(kind) + QLatin1Char('1')};
    int turn = 0;
    bool refused = false;
    for (auto _ : state) {
        // Putting two million units into a line edit is work of its own, so the clock stands still
        // until the text is in place.
        state.PauseTiming();
        (date ? edit(f, "dateEdit") : edit(f, "upperTextEdit"))->setText(texts[turn++ % 2]);
        // Taken just before the press, so that boxes shown earlier don't count as a refusal of
        // this one.
        const int shown = shownBoxes().count;
        state.ResumeTiming();
        if (date)
            f.stampDate();
        else
            f.stampUpperText();
        // Refused only when the program said so: the undo stack's count stops
        // growing at its limit, stamped or not.
        refused = shownBoxes().count > shown && shownBoxes().last.contains(QStringLiteral("を描けるフォントがありません"));
    }
    // A text with a character no installed face has is refused before any drawing.
    state.counters["refused"] = refused ? 1 : 0;
    state.SetLabel(std::string(date ? "date, " : "upper, ") + kinds[kind]);
}

// ---- Signature ----

void BM_Stroke1000Segments(benchmark::State &state) {
    MainWindow &f = form();
    edit(f, "dateEdit")->setText(todayText());
    f.stampDate(); // red pen, 4 pixels wide
    for (auto _ : state) {
        f.document().beginStroke({10, 10});
        // The remainders spread the points over 10 to 227 in both directions, inside the 238 pixel
        // picture and the same in each run. For i = 40 the point is (10 + 280 % 218, 10 + 520 %
        // 218) = (72, 94).
        for (int i = 1; i <= 1000; ++i)
            f.document().extendStroke({10 + (i * 7) % 218, 10 + (i * 13) % 218});
        f.document().endStroke({10, 10});
    }
    // The flags multiply 1000 by the number of iterations, divide by the time and invert the
    // result, which gives seconds for one segment. If 10 iterations take 20 ms, that is 0.02 /
    // 10,000 = 0.000002. Beginning and ending the stroke are spread over the segments.
    state.counters["segment_us"] =
        benchmark::Counter(1000, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// ---- Undo and rendering ----

// The seal of the undo figures: the three stamps and 50 strokes of 100
// segments each, drawn through the window's handlers.
void drawBusySeal(MainWindow &f) {
    // The window is shared, so a new seal is begun before anything is drawn.
    f.document().newSeal();
    edit(f, "dateEdit")->setText(todayText());
    f.stampDate();
    f.stampUpperText();
    f.stampLowerText();
    // The starting points move right by 4 pixels a stroke, from x = 20 to x = 216. The stroke
    // number also enters the points below, which lie between 20 and 219, so the strokes differ but
    // stay in the picture.
    for (int s = 0; s < 50; ++s) {
        f.document().beginStroke({20 + s * 4, 20});
        for (int i = 1; i <= 100; ++i)
            f.document().extendStroke({20 + (s * 4 + i * 7) % 200, 20 + (i * 13 + s) % 200});
        f.document().endStroke({20, 20});
    }
}

// The redo outside the clock puts back what the timed undo took away. Each iteration thus undoes
// the same step on the same seal, and the history isn't used up however many iterations the
// library chooses.
void BM_Undo(benchmark::State &state) {
    MainWindow &f = form();
    drawBusySeal(f);
    for (auto _ : state) {
        f.document().undo();
        state.PauseTiming();
        f.document().redo();
        state.ResumeTiming();
    }
}

// The mirror image of BM_Undo: the undo runs with the clock stopped, so that there is a step to
// redo in each iteration.
void BM_Redo(benchmark::State &state) {
    MainWindow &f = form();
    drawBusySeal(f);
    for (auto _ : state) {
        state.PauseTiming();
        f.document().undo();
        state.ResumeTiming();
        f.document().redo();
    }
}

// Holding Ctrl+Z after 1,000 strokes drawn with the date's pen: every undo
// timed on its own, the slowest reported.
void BM_UndoAfter1000Strokes(benchmark::State &state) {
    MainWindow &f = form();
    double slowest = 0, total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        f.document().newSeal();
        edit(f, "dateEdit")->setText(todayText());
        f.stampDate();
        // Seeded anew inside the loop, so each iteration draws the same strokes.
        std::mt19937 random(1000);
        for (int s = 0; s < 1000; ++s) {
            // The values in braces are evaluated from left to right, so x takes the first random
            // number and y the second. The remainder keeps both between 0 and 237.
            f.document().beginStroke({int(random() % 238), int(random() % 238)});
            for (int i = 0; i < 20; ++i)
                f.document().extendStroke({int(random() % 238), int(random() % 238)});
            f.document().endStroke({0, 0});
        }
        state.ResumeTiming();
        for (int s = 0; s < 1000; ++s) {
            // A clock for each undo, because the library's own time covers the thousand together
            // and would hide a single slow one.
            QElapsedTimer clock;
            clock.start();
            f.document().undo();
            const double ms = clock.nsecsElapsed() / 1e6;
            slowest = std::max(slowest, ms);
            total += ms;
        }
    }
    state.counters["undo_slowest_ms"] = slowest;
    // The total covers 1000 undos in each iteration, hence both divisions.
    state.counters["undo_mean_ms"] = total / 1000 / double(state.iterations());
}

// The seal drawn again from its record: at 1 exactly as the window drew it,
// at 5 (1190 pixels) transparent and smoothed.
void BM_RenderSeal(benchmark::State &state) {
    MainWindow &f = form();
    drawBusySeal(f);
    const double scale = double(state.range(0));
    const auto background = scale == 1 ? seal::Background::White : seal::Background::Transparent;
    for (auto _ : state)
        benchmark::DoNotOptimize(seal::renderSealImage(f.document().steps(), scale, background));
}

// The floor: filling a picture of the same size.
void BM_FillPicture(benchmark::State &state) {
    // 238 pixels for argument 1 and 1190 for argument 5, the sizes that BM_RenderSeal is compared
    // at.
    const int side = int(238 * state.range(0));
    for (auto _ : state) {
        // The image is allocated inside the loop, so the floor includes getting the memory. At 1
        // that is 716 bytes x 238 rows = 170,408 bytes, at 5 it is 1190 x 1190 x 4 = 5,664,400.
        QImage image(side, side, state.range(0) == 1 ? QImage::Format_BGR888 : QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        benchmark::DoNotOptimize(image.bits());
    }
}

// ---- Real-size formats ----

// The everyday seal: three stamps and a short signature.
const seal::SealSteps &everydaySeal() {
    // The lambda runs once, at the first call, and draws in the shared window. The steps are
    // returned by value, so what later benchmarks draw there doesn't change this seal.
    static seal::SealSteps steps = [] {
        MainWindow &f = form();
        f.document().newSeal();
        edit(f, "dateEdit")->setText(todayText());
        f.stampDate();
        f.stampUpperText();
        f.stampLowerText();
        f.document().beginStroke({60, 200});
        // A small wave: x goes from 62 to 140 in steps of 2 and y swings between 197 and 203,
        // since i % 7 - 3 lies between -3 and 3.
        for (int i = 1; i <= 40; ++i)
            f.document().extendStroke({60 + i * 2, 200 + (i % 7) - 3});
        f.document().endStroke({140, 200});
        return f.document().steps();
    }();
    return steps;
}

void BM_SavePng(benchmark::State &state) {
    // 18 mm at the given resolution. At 1200 dpi that is 18 / 25.4 x 1200, about 850 dots.
    const exporting::OutputSize size{18, int(state.range(0))};
    for (auto _ : state)
        benchmark::DoNotOptimize(exporting::encodeSealPng(everydaySeal(), size));
}

// A floor: Qt encoding a ready picture as PNG, again and again.
void encodeReadyPng(benchmark::State &state, const QImage &ready) {
    for (auto _ : state) {
        // A new array and buffer in each round, so that growing the output from nothing is part of
        // the figure, as it is for a real save.
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        ready.save(&buffer, "PNG");
        benchmark::DoNotOptimize(bytes.data());
    }
}

// The floor: Qt encoding a ready picture of the same size as PNG.
void BM_EncodeReadyPng(benchmark::State &state) {
    const exporting::OutputSize size{18, int(state.range(0))};
    // The picture is rendered as an argument of the call, before the timed loop begins, so only
    // the encoding is measured. It uses the same seal and size as BM_SavePng.
    encodeReadyPng(state, seal::renderSealImage(everydaySeal(), size.scaleAt(size.dpi), seal::Background::Transparent));
}

// The heavy signature of the speed figures: three stamps and 50 strokes of
// 100 long random segments, with the date's 4 pixel pen; `stampsLast` draws
// the strokes first and the stamps over them, so that every stroke the
// stamps' fields whiten is cut by a clip with holes (the SVG's worst).
seal::SealSteps makeHeavySeal(bool stampsLast) {
    // A document of its own, apart from the shared window, so the heavy seals neither depend on
    // nor disturb what is drawn there.
    seal::SealDocument document;
    const auto stamp = [&] {
        document.stampDate(todayText());
        document.stampText(seal::TextField::Upper, QStringLiteral("経理"));
        document.stampText(seal::TextField::Lower, QStringLiteral("山田"));
    };
    if (!stampsLast)
        stamp();
    // The fixed seed gives the same strokes for both values of stampsLast. The two seals then
    // differ in the order of stamps and strokes, not in the points.
    std::mt19937 random(20261216);
    for (int s = 0; s < 50; ++s) {
        document.beginStroke({int(random() % 238), int(random() % 238)});
        for (int i = 0; i < 100; ++i)
            document.extendStroke({int(random() % 238), int(random() % 238)});
        document.endStroke({0, 0});
    }
    if (stampsLast)
        stamp();
    return document.steps();
}

// Made at the first call and kept, so later calls cost no more than returning a reference.
const seal::SealSteps &heavySeal() {
    static const seal::SealSteps steps = makeHeavySeal(false);
    return steps;
}

const seal::SealSteps &stampsOverSignature() {
    static const seal::SealSteps steps = makeHeavySeal(true);
    return steps;
}

// Arguments: diameter in mm, dpi.
void BM_HeavySignaturePng(benchmark::State &state) {
    const exporting::OutputSize size{double(state.range(0)), int(state.range(1))};
    for (auto _ : state)
        benchmark::DoNotOptimize(exporting::encodeSealPng(heavySeal(), size));
}

// The floor: encoding the same picture, ready made.
void BM_HeavySignatureEncodeOnly(benchmark::State &state) {
    const exporting::OutputSize size{double(state.range(0)), int(state.range(1))};
    // Rendered once before the timed loop. The summary sets BM_HeavySignaturePng against this
    // figure, so both take the same seal, size and arguments.
    encodeReadyPng(state, seal::renderSealImage(heavySeal(), size.scaleAt(size.dpi), seal::Background::Transparent));
}

void BM_HeavySignatureSvg(benchmark::State &state) {
    // Argument 0 takes the signature over the stamps, 1 the stamps over the signature. Binding the
    // reference here also builds the seal before the clock starts.
    const auto &steps = state.range(0) ? stampsOverSignature() : heavySeal();
    for (auto _ : state)
        benchmark::DoNotOptimize(exporting::encodeSealSvg(steps, exporting::OutputSize{}));
}

void BM_SaveSvg(benchmark::State &state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(exporting::encodeSealSvg(everydaySeal(), exporting::OutputSize{}));
}

void BM_SavePdf(benchmark::State &state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(exporting::encodeSealPdf(everydaySeal(), exporting::OutputSize{}));
}

// ---- Export ----

void BM_EncodeSealBmp(benchmark::State &state) {
    const QImage &picture = form().document().picture();
    for (auto _ : state)
        benchmark::DoNotOptimize(exporting::encodeSealBmp(picture));
}

// The floor: copying the 170,408 bytes the pixel rows take into a fresh buffer.
void BM_CopyPixelBytes(benchmark::State &state) {
    // A row of 238 pixels takes 714 bytes and is padded to 716, a multiple of four, and 716 x 238
    // = 170,408.
    const QImage &picture = form().document().picture();
    for (auto _ : state) {
        // Left uninitialized, so the bytes are written once by the copy and not also by a fill.
        // The smaller of the two sizes below keeps the copy from reading beyond the picture.
        QByteArray bytes(170408, Qt::Uninitialized);
        std::memcpy(bytes.data(), picture.constBits(), std::min<size_t>(170408, picture.sizeInBytes()));
        benchmark::DoNotOptimize(bytes.data());
    }
}

void BM_ClipboardCopy(benchmark::State &state) {
    // Goes through the button's click, so the figure includes finding the button by name and the
    // handler behind it.
    MainWindow &f = form();
    for (auto _ : state)
        button(f, "copyButton")->click();
}

void BM_SaveFile(benchmark::State &state) {
    MainWindow &f = form();
    button(f, "saveButton")->click(); // the first save takes the name
    for (auto _ : state)
        button(f, "saveButton")->click();
}

// Declared ahead because the command-line benchmarks use it before its definition further down.
double median(std::vector<double> v);

// ---- Command line ----

// Wall time of one whole process, in milliseconds.
struct ProcessTimes {
    double wallMs;
    double cpuMs; // user and system
};

// Spawns the program, waits for its end and returns its wall and CPU times. args[0] must be the
// path of the program, since posix_spawn doesn't search PATH. No shell is involved, so arguments
// need no quoting. If the spawn fails, usage stays zero and so does the CPU time.
ProcessTimes timeProcess(const std::vector<std::string> &args) {
    std::vector<char *> argv;
    // The pointers refer to the caller's strings, which outlive the call. The list must end with a
    // null pointer, added below.
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Sends the child's messages to /dev/null so that they don't mix with the benchmark's own
    // table. Its standard output is left as it is.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    timespec start{}, end{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t pid = 0;
    rusage usage{};
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        // wait4 hands back the usage of this one child, where getrusage for children would add up
        // those that have ended so far.
        wait4(pid, &status, 0, &usage);
    }
    clock_gettime(CLOCK_MONOTONIC, &end);
    posix_spawn_file_actions_destroy(&actions);
    // Seconds times 1000 plus microseconds divided by 1000, user and system together: 0 s and
    // 45,000 us make 45 ms.
    const double cpu = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                       (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    return {(end.tv_sec - start.tv_sec) * 1e3 + (end.tv_nsec - start.tv_nsec) / 1e6, cpu};
}

// Counts the CPU time of this process with its threads, but not that of spawned children.
// Differences of two calls can therefore be set beside a child's figure from timeProcess.
double processCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// One seal per process against a Qt program drawing a circle into a BMP,
// alternately; CPU time, as both are mostly start-up.
void BM_CommandLineOneSeal(benchmark::State &state) {
    const std::string out = tempDir().filePath("cli.bmp").toStdString();
    const std::vector<std::string> circle = {SEALDAY_MINIMAL_BMP_PROBE, out};
    const std::vector<std::string> seal = {SEALDAY_EXECUTABLE, "--upper", "経理", "--lower", "山田", "-o", out};
    // Each once first, untimed: the first run after a build reads its files
    // from the disk.
    timeProcess(circle);
    timeProcess(seal);
    std::vector<double> sealday, minimal;
    for (auto _ : state) {
        minimal.push_back(timeProcess(circle).cpuMs);
        sealday.push_back(timeProcess(seal).cpuMs);
    }
    // Medians, so that a few runs slowed by the machine don't move the figures. The ratio is taken
    // between the two medians, not as a median of ratios.
    state.counters["cli_cpu_ms"] = median(sealday);
    state.counters["circle_cpu_ms"] = median(minimal);
    state.counters["cli_ratio"] = median(sealday) / median(minimal);
}

// The rows of the batch figures.
struct BatchRow {
    QString upper, lower;
    QDate date;
    QString output;
};
// Builds the same thousand rows at each call, for the CSV and for the loop. Five upper texts and
// 28 days repeat with a common period of 140 rows, so the batch holds 140 different seals. The
// days stay between 1 and 28 and are thus valid in December. The files are named 0.bmp to 999.bmp.
std::vector<BatchRow> batchRows() {
    const QStringList uppers = {"経理", "総務", "営業部", "人事課長", "ABCDEFGHIJ"};
    std::vector<BatchRow> rows;
    for (int i = 0; i < 1000; ++i)
        rows.push_back({uppers[i % 5], QStringLiteral("山田"), QDate(2026, 12, i % 28 + 1), QStringLiteral("%1.bmp").arg(i)});
    return rows;
}

// A 1,000-row batch, per seal, in CPU time (the disk's time is the disk's),
// against a loop in this process making the same seals and writing the same
// files the same way: atomically, one sync at the end.
void BM_CommandLineBatch(benchmark::State &state) {
    const QString csv = tempDir().filePath("staff.csv");
    {
        // The enclosing block closes the file and so flushes it before the child process reads it.
        // The fields contain no commas or quotes, so they are written without quoting.
        QFile f(csv);
        f.open(QIODevice::WriteOnly);
        f.write("upper,lower,date,output\n");
        for (const BatchRow &row : batchRows())
            f.write(QStringLiteral("%1,%2,%3,%4\n").arg(row.upper, row.lower, row.date.toString(Qt::ISODate), row.output).toUtf8());
    }
    // Separate directories, because both sides write the same thousand file names.
    const QString batchDir = tempDir().filePath("batch"), loopDir = tempDir().filePath("loop");
    QDir().mkpath(batchDir);
    QDir().mkpath(loopDir);
    std::vector<double> batch, loop, batchWall;
    for (auto _ : state) {
        const ProcessTimes t = timeProcess({SEALDAY_EXECUTABLE, "--batch", csv.toStdString(), "--output-dir", batchDir.toStdString()});
        // One process makes the thousand seals, so its start-up is shared among them: 2,000 ms for
        // the batch would be 2 ms a seal.
        batch.push_back(t.cpuMs / 1000);
        batchWall.push_back(t.wallMs / 1000);
        // The span from here to the sync is the loop's cost. It includes building the rows, and
        // the sync must come before the second reading to be counted.
        const double before = processCpuMs();
        for (const BatchRow &row : batchRows()) {
            seal::SealDocument document(seal::SealDocument::History::None);
            document.stampDate(*datetext::buildDateText(row.date.year(), row.date.month(), row.date.day(), 0, 0));
            document.stampText(seal::TextField::Upper, row.upper);
            document.stampText(seal::TextField::Lower, row.lower);
            // Leaves the syncing to the single syncFileSystem call after the loop instead of
            // paying for it with each file.
            platform::writeFileSafely(loopDir + QLatin1Char('/') + row.output, exporting::encodeSealBmp(document.picture()),
                                      platform::Durability::SyncLater);
        }
        platform::syncFileSystem(loopDir);
        loop.push_back((processCpuMs() - before) / 1000);
    }
    state.counters["batch_cpu_per_seal_ms"] = median(batch);
    state.counters["batch_wall_per_seal_ms"] = median(batchWall);
    state.counters["loop_cpu_per_seal_ms"] = median(loop);
    state.counters["batch_ratio"] = median(batch) / median(loop);
}

// The data of a PNG's IDAT chunks, in order: its compressed pixels alone.
QByteArray pngPixelData(const QByteArray &png) {
    QByteArray data;
    for (qsizetype at = 8; at + 12 <= png.size();) {
        const qsizetype length = qFromBigEndian<quint32>(png.constData() + at);
        if (length > png.size() - at - 12)
            break;
        if (png.mid(at + 4, 4) == "IDAT")
            data += png.mid(at + 8, length);
        at += 12 + length;
    }
    return data;
}

// The same 1,000 rows as PNGs, per seal in CPU time, against QImage::save
// of the same pixels (the batch's own files read back, as the renderer
// hands them over) at the same resolution, written the same way; and
// whether the compressed pixels (IDAT) come out the same.
void BM_CommandLineBatchPng(benchmark::State &state) {
    const QString csv = tempDir().filePath("staff-png.csv");
    const std::vector<BatchRow> rows = batchRows();
    const auto pngName = [](const BatchRow &row) { return QString(row.output).replace(QStringLiteral(".bmp"), QStringLiteral(".png")); };
    {
        QFile f(csv);
        f.open(QIODevice::WriteOnly);
        f.write("upper,lower,date,output\n");
        for (const BatchRow &row : rows)
            f.write(QStringLiteral("%1,%2,%3,%4\n").arg(row.upper, row.lower, row.date.toString(Qt::ISODate), pngName(row)).toUtf8());
    }
    const QString batchDir = tempDir().filePath("batch-png"), saveDir = tempDir().filePath("save-png");
    QDir().mkpath(batchDir);
    QDir().mkpath(saveDir);
    std::vector<double> batch, save;
    std::vector<QImage> pixels;
    for (auto _ : state) {
        batch.push_back(timeProcess({SEALDAY_EXECUTABLE, "--batch", csv.toStdString(), "--output-dir", batchDir.toStdString()}).cpuMs / 1000);
        state.PauseTiming();
        if (pixels.empty())
            for (const BatchRow &row : rows)
                pixels.push_back(QImage(batchDir + QLatin1Char('/') + pngName(row)).convertToFormat(QImage::Format_ARGB32_Premultiplied));
        state.ResumeTiming();
        const double before = processCpuMs();
        for (size_t i = 0; i < rows.size(); ++i) {
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            pixels[i].save(&buffer, "PNG");
            platform::writeFileSafely(saveDir + QLatin1Char('/') + pngName(rows[i]), bytes, platform::Durability::SyncLater);
        }
        platform::syncFileSystem(saveDir);
        save.push_back((processCpuMs() - before) / 1000);
    }
    int equal = 0;
    for (const BatchRow &row : rows) {
        QFile a(batchDir + QLatin1Char('/') + pngName(row)), b(saveDir + QLatin1Char('/') + pngName(row));
        if (a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly) && pngPixelData(a.readAll()) == pngPixelData(b.readAll()))
            ++equal;
    }
    state.counters["png_batch_cpu_per_seal_ms"] = median(batch);
    state.counters["png_save_cpu_per_seal_ms"] = median(save);
    state.counters["png_batch_ratio"] = median(batch) / median(save);
    state.counters["png_idat_equal"] = equal;
    state.counters["png_side_px"] = pixels.empty() ? 0 : pixels.front().width();
}

void BM_StampAndEncode(benchmark::State &state) {
    int i = 0;
    for (auto _ : state) {
        // Works directly on a template picture and a canvas over it, without a document or window.
        // Both are made anew in each iteration, so stamps don't pile up on one picture.
        QImage picture = seal::makeTemplate();
        seal::SealCanvas canvas(picture, seal::kLayoutDotsPerInch);
        // The day runs from 01 to 28, padded to two digits, so consecutive seals have different
        // date texts: 26.12.01, then 26.12.02.
        seal::stampDate(canvas, QStringLiteral("26.12.%1").arg(i++ % 28 + 1, 2, 10, QLatin1Char('0')));
        seal::stampText(canvas, seal::TextField::Upper, QStringLiteral("経理"));
        seal::stampText(canvas, seal::TextField::Lower, QStringLiteral("山田"));
        benchmark::DoNotOptimize(exporting::encodeSealBmp(picture));
    }
}

// ---- Start-up and memory ----

struct ProbeResult {
    double startMs;
    long peakKiB;
    double cpuMs;
};

// Starts a probe with a pipe as its standard output, reads the one line it prints and combines it
// with the time of the spawn. Gives zeros if the pipe can't be made.
ProbeResult runProbe(const char *path) {
    int out[2];
    if (pipe(out) != 0)
        return {0, 0, 0};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the pipe's writing end, and the child drops the reading
    // end, which belongs to this process.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);

    std::vector<std::string> envStrings;
    // Copies the environment without the two variables set below. Merely adding them would leave
    // two entries of the same name, and it isn't defined which one a program finds. Both prefixes,
    // with their equals sign, are 16 characters long.
    for (char **e = environ; *e; ++e) {
        if (std::strncmp(*e, "QT_QPA_PLATFORM=", 16) != 0 && std::strncmp(*e, "XDG_CONFIG_HOME=", 16) != 0)
            envStrings.emplace_back(*e);
    }
    envStrings.emplace_back("QT_QPA_PLATFORM=offscreen");
    envStrings.emplace_back("XDG_CONFIG_HOME=" + tempDir().filePath("config").toStdString());
    // The pointers are taken after the last string has been added. Taken earlier, they could
    // dangle when the vector grows and moves its strings.
    std::vector<char *> envp;
    for (auto &s : envStrings)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    char *argv[] = {const_cast<char *>(path), nullptr};

    timespec start{};
    // The same clock that the probe reads at its first paint. It is common to the whole system, so
    // times from the two processes can be subtracted.
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, path, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // This process must close its own writing end, or the read below would wait for an end of file
    // that can't come while a writer is open.
    close(out[1]);
    std::string text;
    char buffer[256];
    ssize_t n = 0;
    // Reads until the child's end of the pipe is closed. Reading comes before waiting, so the
    // child can't block on a full pipe while this process waits for it.
    while ((n = read(out[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, size_t(n));
    close(out[0]);
    // Collects the ended child, so that it doesn't stay behind as a zombie. After a failed spawn
    // there is no child to wait for.
    if (rc == 0)
        waitpid(pid, nullptr, 0);
    long long paintedNs = 0, cpuUs = 0;
    long peak = 0;
    // The order and the units are those of FirstPaintReporter: nanoseconds of the clock, peak
    // memory in KiB, microseconds of CPU time. A change to its printf needs the same change here.
    std::sscanf(text.c_str(), "%lld %ld %lld", &paintedNs, &peak, &cpuUs);
    const long long startNs = (long long)start.tv_sec * 1000000000LL + start.tv_nsec;
    return {(paintedNs - startNs) / 1e6, peak, cpuUs / 1e3};
}

// Sorts its own copy and takes the element at half the size, or 0 for an empty list. {3, 1, 2}
// gives 2, and of four values it gives the third. With odd counts, such as the 31, 15 and 3
// iterations used here, that is the true middle.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Both programs alternately in one run, so the machine's noise hits both.
void BM_StartupAndMemory(benchmark::State &state) {
    // Inside this function the name form means the vector and hides the function form().
    std::vector<double> sealday, form, minimal, japanese, sealdayKiB, formKiB, minimalKiB, japaneseKiB;
    for (auto _ : state) {
        const ProbeResult m = runProbe(SEALDAY_MINIMAL_PROBE);
        const ProbeResult j = runProbe(SEALDAY_JAPANESE_PROBE);
        const ProbeResult f = runProbe(SEALDAY_FORM_PROBE);
        const ProbeResult s = runProbe(SEALDAY_SEALDAY_PROBE);
        minimal.push_back(m.cpuMs);
        japanese.push_back(j.cpuMs);
        form.push_back(f.cpuMs);
        sealday.push_back(s.cpuMs);
        minimalKiB.push_back(double(m.peakKiB));
        japaneseKiB.push_back(double(j.peakKiB));
        formKiB.push_back(double(f.peakKiB));
        sealdayKiB.push_back(double(s.peakKiB));
    }
    state.counters["sealday_cpu_ms"] = median(sealday);
    state.counters["form_cpu_ms"] = median(form);
    state.counters["minimal_cpu_ms"] = median(minimal);
    state.counters["japanese_cpu_ms"] = median(japanese);
    // The ratios are against the form probe with the same widgets. The empty and the Japanese
    // window are reported as further points of comparison.
    state.counters["start_ratio"] = median(sealday) / median(form);
    state.counters["sealday_KiB"] = median(sealdayKiB);
    state.counters["form_KiB"] = median(formKiB);
    state.counters["minimal_KiB"] = median(minimalKiB);
    state.counters["japanese_KiB"] = median(japaneseKiB);
    state.counters["memory_ratio"] = median(sealdayKiB) / median(formKiB);
}

// The library puts this number into the benchmark names as "/repeats:10", and printSummary looks
// them up in that spelling. Changing it here alone would make those rows vanish from the summary.
constexpr int kRepetitions = 10;

BENCHMARK(BM_CommandLineOneSeal)->Iterations(31)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CommandLineBatch)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CommandLineBatchPng)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StampAndEncode)->Repetitions(kRepetitions)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartupAndMemory)->Iterations(15)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DateStamp_Today)->Repetitions(kRepetitions)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DateStamp_Shrink)->Repetitions(kRepetitions)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TextStamp)
    ->ArgsProduct({{0, 1}, {2, 4, 6, 8, 10}})
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HugeText)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {0, 1}})
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Stroke1000Segments)->Repetitions(kRepetitions)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Undo)->Repetitions(kRepetitions)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Redo)->Repetitions(kRepetitions)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RenderSeal)->Arg(1)->Arg(5)->Repetitions(kRepetitions)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillPicture)->Arg(1)->Arg(5)->Repetitions(kRepetitions)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SavePng)->Arg(600)->Arg(1200)->Repetitions(kRepetitions)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UndoAfter1000Strokes)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HeavySignaturePng)->Args({18, 1200})->Args({60, 2400})->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HeavySignatureSvg)->Arg(0)->Arg(1)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HeavySignatureEncodeOnly)->Args({18, 1200})->Args({60, 2400})->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeReadyPng)->Arg(600)->Arg(1200)->Repetitions(kRepetitions)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveSvg)->Repetitions(kRepetitions)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SavePdf)->Repetitions(kRepetitions)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeSealBmp)->Repetitions(kRepetitions)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CopyPixelBytes)->Repetitions(kRepetitions)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ClipboardCopy)->Repetitions(kRepetitions)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SaveFile)->Repetitions(kRepetitions)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
// The PDF benchmarks come last: they make this process large, and a child's
// peak memory counts its parent's from before the child's exec.
#ifdef SEALDAY_PDF_MODULE_PATH
// ---- PDFs ----

// A document of `pages` A4 pages made once: text lines, or (heavy) 5,000
// random lines on every page, which Poppler must all draw.
QString pdfOfPages(int pages, bool heavy) {
    // Both parameters are in the name, so each combination is made once and found again by later
    // runs.
    const QString path = tempDir().filePath(QStringLiteral("pages-%1-%2.pdf").arg(pages).arg(heavy));
    if (QFile::exists(path))
        return path;
    QPdfWriter writer(path);
    // Page size and resolution are set before the painter begins, because they shape the first
    // page.
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setResolution(300);
    QPainter painter(&writer);
    std::mt19937 random(7);
    // A4 at 300 dpi is about 2480 x 3508 dots, so the lines reach over nearly the whole sheet.
    std::uniform_int_distribution<int> x(0, 2400), y(0, 3400);
    for (int page = 0; page < pages; ++page) {
        // The painter starts on a page that already exists, so a new one is begun before each page
        // but the first.
        if (page)
            writer.newPage();
        if (heavy)
            for (int i = 0; i < 5000; ++i)
                painter.drawLine(x(random), y(random), x(random), y(random));
        // Forty lines, 80 dots apart, from y = 150 down to y = 3270.
        for (int line = 0; line < 40; ++line)
            painter.drawText(150, 150 + line * 80, QStringLiteral("Page %1, line %2: 稟議書 請求書 領収書").arg(page + 1).arg(line + 1));
    }
    return path;
}

// A valid PDF of one page and `megabytes` of data that no page uses: the
// size of a scanned document, without its making time.
QString largePdf(int megabytes) {
    const QString path = tempDir().filePath(QStringLiteral("large-%1.pdf").arg(megabytes));
    if (QFile::exists(path))
        return path;
    // The count is widened before the shift, so that larger sizes don't overflow an int: 100 gives
    // 104,857,600 bytes.
    QByteArray data(qsizetype(megabytes) << 20, '\0');
    std::mt19937 random(3);
    // Random bytes with a fixed seed don't compress, and they are the same in each run. The
    // conversion keeps the low eight bits.
    for (char &c : data)
        c = char(random());
    const QByteArray out = onePagePdf("[0 0 595 842]", data, false);
    platform::writeFileSafely(path, out);
    return path;
}

// Makes the seal to be placed: a document with today's date stamp, encoded as a PDF at the default
// size. Called before the timed loop, so its cost isn't in the figures.
pdfstamp::SealStamp pdfSeal() {
    seal::SealDocument document(seal::SealDocument::History::None);
    document.stampDate(todayText());
    pdfstamp::SealStamp stamp;
    stamp.sealPdf = exporting::encodeSealPdf(document.steps(), {});
    stamp.contents = QStringLiteral("日付印");
    return stamp;
}

// The PDF window opened on `path` and shown until its first page is on the
// screen; none (and the benchmark skipped) when it did not open.
std::unique_ptr<PdfStampWindow> shownUntilFirstPage(benchmark::State &state, const QString &path, const SealForPdf &seal) {
    std::unique_ptr<PdfStampWindow> window(PdfStampWindow::open(path, seal, PdfStampDialogs::standard(), nullptr));
    if (!window) {
        state.SkipWithError(("the window did not open " + path + ": " + shownBoxes().last).toStdString().c_str());
        return nullptr;
    }
    window->show();
    while (!window->pageView()->hasPageImage(0))
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    return window;
}

// From ﾌｧｲﾙ → PDFに押印's file choice to the first page on the screen, each iteration.
void openUntilFirstPage(benchmark::State &state, const QString &path) {
    seal::SealDocument document(seal::SealDocument::History::None);
    const SealForPdf seal{document.steps(), {}, QStringLiteral("日付印"), QStringLiteral("bench")};
    for (auto _ : state)
        if (!shownUntilFirstPage(state, path, seal))
            break;
}

void BM_PdfFirstPage(benchmark::State &state) { openUntilFirstPage(state, pdfOfPages(int(state.range(0)), state.range(1) != 0)); }

// The same from the file's choice to its first page, the window's own
// work alone: a signed file's signatures are checked on a worker thread
// after the page is shown, and that check is waited for out of the timing
// (so that it never slows the next opening) and reported as `checked_ms`,
// from the choice to the list filled. The window's closing is not timed.
void openUntilFirstPageAlone(benchmark::State &state, const QString &path) {
    seal::SealDocument document(seal::SealDocument::History::None);
    const SealForPdf seal{document.steps(), {}, QStringLiteral("日付印"), QStringLiteral("bench")};
    std::vector<double> checked;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        std::unique_ptr<PdfStampWindow> window = shownUntilFirstPage(state, path, seal);
        if (!window)
            break;
        state.PauseTiming();
        while (window->isCheckingSignatures())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        checked.push_back(clock.nsecsElapsed() / 1e6);
        window.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    std::sort(checked.begin(), checked.end());
    state.counters["checked_ms"] = checked.empty() ? 0 : checked[checked.size() / 2];
}

#if SEALDAY_PDF_SIGNING
// The throw-away key of the signing figures, made once by openssl: PKCS#12, password "x".
QByteArray benchKey() {
    const QString p12 = tempDir().filePath(QStringLiteral("bench.p12"));
    if (!QFile::exists(p12)) {
        const QString key = tempDir().filePath(QStringLiteral("bench.key")), cert = tempDir().filePath(QStringLiteral("bench.pem"));
        QProcess::execute(QStringLiteral("openssl"), {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                                                      "-subj", "/CN=bench", "-days", "2"});
        QProcess::execute(QStringLiteral("openssl"), {"pkcs12", "-export", "-inkey", key, "-in", cert, "-out", p12, "-passout", "pass:x"});
    }
    QFile keyFile(p12);
    keyFile.open(QIODevice::ReadOnly);
    return keyFile.readAll();
}
#endif

// A plain PDF of one blank A4 page: the floor of the window's figures.
QString plainOnePagePdf() {
    const QString path = tempDir().filePath(QStringLiteral("plain.pdf"));
    if (!QFile::exists(path))
        platform::writeFileSafely(path, onePagePdf("[0 0 595 842]", "", false));
    return path;
}

void BM_PdfWindowPlain(benchmark::State &state) { openUntilFirstPageAlone(state, plainOnePagePdf()); }

// The PDF window on one page that holds `seals` of SEALDAY's from earlier
// sessions (each listed, drawn apart from the page by the view so that it
// can move): from the file's choice to the first page shown. The worst
// case is a page full of them; 0 is the floor.
void BM_PdfWindowWithSeals(benchmark::State &state) {
    const int seals = int(state.range(0));
    const QString path = tempDir().filePath(QStringLiteral("seals-%1.pdf").arg(seals));
    if (!QFile::exists(path)) {
        const QString blank = tempDir().filePath(QStringLiteral("seals-blank.pdf"));
        platform::writeFileSafely(blank, onePagePdf("[0 0 595 842]", "", false));
        auto doc = pdfstamp::openDocument(blank);
        std::vector<pdfstamp::Placement> placements;
        for (int i = 0; i < seals; ++i) // a grid of 10 across; past 100, of 40 across, overlapping
            placements.push_back({0, seals <= 100 ? QPointF(15 + 20 * (i % 10), 15 + 20 * (i / 10))
                                                  : QPointF(15 + 4.5 * (i % 40), 15 + 10.5 * (i / 40)), 0});
        pdfstamp::saveStamped(*doc, placements, {pdfSeal()}, pdfstamp::StampMode::Annotation, path);
    }
    openUntilFirstPageAlone(state, path);
}

#if SEALDAY_PDF_SIGNING
// The PDF window on signed files, to the first page shown (the signatures
// are checked after it, on a worker thread: checked_ms): a route of 100
// signed seals on one page, each its own update, and a 1 GB PDF with three.
// Each is made once, signed with the throw-away key.
QString signedRoute(const QString &original, const QString &path, int signatures) {
    if (QFile::exists(path))
        return path;
    const QString making = path + QStringLiteral(".making");
    QFile::remove(making);
    if (!QFile::copy(original, making))
        return {};
    pdfstamp::SealStamp stamp = pdfSeal();
    stamp.signing.emplace();
    stamp.signing->pkcs12 = benchKey();
    stamp.signing->password = QStringLiteral("x");
    for (int i = 0; i < signatures; ++i) { // one signed seal an update, appended in place
        auto doc = pdfstamp::openDocument(making);
        pdfstamp::saveStamped(*doc, {{0, QPointF(15 + 20 * (i % 10), 15 + 20 * (i / 10 % 10)), 0}}, {stamp},
                              pdfstamp::StampMode::Annotation, making);
    }
    QFile::rename(making, path);
    return path;
}

// A valid one-page PDF of `megabytes` of random data no page uses, written
// as it is made (largePdf's shape, without holding it in memory).
bool writeLargePdf(const QString &path, qint64 megabytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QList<QByteArray> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << >> >>"};
    const qint64 length = megabytes << 20;
    QList<qint64> offsets;
    file.write("%PDF-1.4\n");
    for (qsizetype i = 0; i < objects.size(); ++i) {
        offsets << file.pos();
        file.write(QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n");
    }
    offsets << file.pos();
    file.write("4 0 obj\n<< /Length " + QByteArray::number(length) + " >>\nstream\n");
    std::mt19937_64 random(3);
    std::vector<quint64> chunk((64 << 20) / sizeof(quint64));
    for (qint64 left = length; left > 0;) {
        for (quint64 &word : chunk)
            word = random();
        const qint64 n = std::min<qint64>(left, qint64(chunk.size() * sizeof(quint64)));
        if (file.write(reinterpret_cast<const char *>(chunk.data()), n) != n)
            return false;
        left -= n;
    }
    file.write("\nendstream\nendobj\n");
    const qint64 xref = file.pos();
    QByteArray tail = "xref\n0 5\n0000000000 65535 f\r\n";
    for (qint64 offset : offsets)
        tail += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n\r\n";
    tail += "trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return file.write(tail) == tail.size() && file.flush();
}

void BM_PdfWindowSigned(benchmark::State &state) {
    const int signatures = int(state.range(0));
    QString path;
    if (signatures == 100) {
        path = signedRoute(plainOnePagePdf(), tempDir().filePath(QStringLiteral("signed-100.pdf")), 100);
    } else { // 3 on a 1 GB file
        const QString large = tempDir().filePath(QStringLiteral("large-1024.pdf"));
        path = tempDir().filePath(QStringLiteral("signed-1gb-3.pdf"));
        if (!QFile::exists(path)) {
            const qint64 free = QStorageInfo(tempDir().path()).bytesAvailable();
            if (free < (qint64(3) << 30)) {
                state.SkipWithError(QStringLiteral("skipped: %1 MB free in %2, 3 GB needed for a 1 GB PDF")
                                        .arg(free >> 20).arg(tempDir().path()).toStdString().c_str());
                return;
            }
            if (!writeLargePdf(large, 1024)) {
                state.SkipWithError("the 1 GB PDF could not be written");
                return;
            }
            path = signedRoute(large, path, signatures);
            QFile::remove(large);
        }
    }
    if (path.isEmpty()) {
        state.SkipWithError("the signed PDF could not be made");
        return;
    }
    openUntilFirstPageAlone(state, path);
}
#endif

// Stamping a 100 MB PDF into a new file, against copying it the same way
// (a temporary file, synced, renamed); and appended to the original in place:
// a file last written an hour ago (as users' documents are: its bytes are
// read once, when it is opened), and one written just now (the worst case:
// its time proves nothing, so its bytes are read again under the lock).
void BM_PdfStampLarge(benchmark::State &state) {
    const QString path = largePdf(100);
    const pdfstamp::SealStamp stamp = pdfSeal();
    const QString out = tempDir().filePath(QStringLiteral("large-out.pdf"));
    const QString inPlace = tempDir().filePath(QStringLiteral("large-in-place.pdf"));
    const int mode = int(state.range(0));
    if (mode >= 2) {
        QFile::remove(inPlace);
        QFile::copy(path, inPlace);
    }
    for (auto _ : state) {
        if (mode == 2) {
            state.PauseTiming();
            QFile file(inPlace);
            file.open(QIODevice::ReadWrite);
            file.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime);
            file.close();
            state.ResumeTiming();
        }
        if (mode == 0) { // the floor: the same bytes copied the same way
            QFile in(path);
            in.open(QIODevice::ReadOnly);
            platform::writeFileSafely(out, [&](QIODevice &device) -> std::optional<QString> {
                while (!in.atEnd())
                    device.write(in.read(1 << 20));
                return std::nullopt;
            });
        } else {
            auto doc = pdfstamp::openDocument(mode == 1 ? path : inPlace);
            pdfstamp::saveStamped(*doc, {{0, {100, 100}}}, {stamp}, pdfstamp::StampMode::Annotation,
                                  mode == 1 ? out : inPlace);
        }
    }
}
BENCHMARK(BM_PdfFirstPage)->Args({500, 0})->Args({500, 1})->Iterations(5)->Repetitions(3)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
#if SEALDAY_PDF_SIGNING
// A signed seal on the 100 MB PDF into a new file (the signature's digest
// reads every byte once more), against the same seal unsigned, in one run.
void BM_PdfSignLarge(benchmark::State &state) {
    const QString path = largePdf(100);
    pdfstamp::SealStamp stamp = pdfSeal();
    if (state.range(0)) {
        stamp.signing.emplace();
        stamp.signing->pkcs12 = benchKey();
        stamp.signing->password = QStringLiteral("x");
    }
    const QString out = tempDir().filePath(QStringLiteral("signed-out.pdf"));
    for (auto _ : state) {
        auto doc = pdfstamp::openDocument(path);
        pdfstamp::saveStamped(*doc, {{0, {100, 100}, 0}}, {stamp}, pdfstamp::StampMode::Annotation, out);
    }
}
BENCHMARK(BM_PdfSignLarge)->Arg(0)->Arg(1)->Iterations(3)->Repetitions(3)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
#endif

BENCHMARK(BM_PdfWindowPlain)->Iterations(3)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PdfWindowWithSeals)->Arg(0)->Arg(100)->Arg(1000)->Iterations(3)->Repetitions(3)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
#if SEALDAY_PDF_SIGNING
BENCHMARK(BM_PdfWindowSigned)->Arg(100)->Arg(3)->Iterations(3)->Repetitions(3)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(BM_PdfStampLarge)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Iterations(3)->Repetitions(3)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
#endif


// Keeps the medians and counters for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        // The base class still prints the usual table; collecting comes on top of it.
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            const std::string name = run.benchmark_name();
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                // The benchmarks here use microseconds or milliseconds, so whatever isn't
                // microseconds is taken as milliseconds. Another unit would need its own factor.
                const double toMs = run.time_unit == benchmark::kMicrosecond ? 1e-3 : 1.0;
                // The aggregate's suffix is cut off, so BM_Undo/repeats:10_median is kept as
                // BM_Undo/repeats:10.
                medianMs[name.substr(0, name.rfind("_median"))] = run.GetAdjustedRealTime() * toMs;
            }
            for (const auto &[key, counter] : run.counters) {
                // The plain key holds the value of the last run that reported it. That suits
                // counters of benchmarks without repetitions; with repetitions the last aggregate
                // would win, so those are read through the longer key, which includes the run's
                // name.
                counters[key] = counter.value;
                counters[name + ":" + key] = counter.value;
            }
        }
    }
    std::map<std::string, double> medianMs;
    std::map<std::string, double> counters;
};

// The figures of the speed issue, each against a floor doing the same work,
// measured in this run; printed, and written as a Markdown table to the file
// SEALDAY_BENCH_TABLE names (scripts/bench.sh puts it into the README).
void printSummary(const SummaryReporter &r) {
    struct Line {
        std::string what, measured, floor, ratio, target;
        bool met;
    };
    std::vector<Line> lines;
    const auto has = [&](const char *key) { return r.counters.count(key) != 0; };
    const auto at = [&](const char *key) { return r.counters.at(key); };
    const auto ms = [](double v) {
        char text[32];
        std::snprintf(text, sizeof text, v < 10 ? "%.2f ms" : "%.0f ms", v);
        return std::string(text);
    };
    const auto x = [](double v) {
        char text[32];
        std::snprintf(text, sizeof text, "%.2f×", v);
        return std::string(text);
    };
    const auto kib = [](double v) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f MiB", v / 1024);
        return std::string(text);
    };
    if (has("start_ratio")) {
        lines.push_back({"window start-up to first paint, CPU", ms(at("sealday_cpu_ms")),
                         "a plain Qt form with the same widgets: " + ms(at("form_cpu_ms")), x(at("start_ratio")), "≤ 1.1×",
                         at("start_ratio") <= 1.1});
        lines.push_back({"window start-up, peak memory", kib(at("sealday_KiB")),
                         "the same form: " + kib(at("form_KiB")), x(at("memory_ratio")), "≤ 1.1×", at("memory_ratio") <= 1.1});
    }
    if (has("cli_ratio"))
        lines.push_back({"`sealday -o seal.bmp`, CPU", ms(at("cli_cpu_ms")),
                         "a Qt program drawing a circle into a BMP: " + ms(at("circle_cpu_ms")), x(at("cli_ratio")), "≤ 1.2×",
                         at("cli_ratio") <= 1.2});
    if (has("batch_ratio"))
        lines.push_back({"`--batch`, 1,000 rows, CPU a seal", ms(at("batch_cpu_per_seal_ms")),
                         "the same seals and files in a loop: " + ms(at("loop_cpu_per_seal_ms")), x(at("batch_ratio")),
                         "≤ 1.3×", at("batch_ratio") <= 1.3});
    if (has("png_batch_ratio")) {
        char equal[96];
        std::snprintf(equal, sizeof equal, "IDAT bytes equal in %.0f of 1,000", at("png_idat_equal"));
        lines.push_back({"`--batch`, 1,000 PNG rows (" + std::to_string(int(at("png_side_px"))) + " px), CPU a seal",
                         ms(at("png_batch_cpu_per_seal_ms")),
                         "QImage::save of the same pixels, written the same way: " + ms(at("png_save_cpu_per_seal_ms")) +
                             " (" + equal + ")",
                         x(at("png_batch_ratio")), "", true});
    }
    const auto median = [&](const std::string &name) -> std::optional<double> {
        const auto it = r.medianMs.find(name);
        return it == r.medianMs.end() ? std::nullopt : std::optional<double>(it->second);
    };
    const auto heavy = median("BM_HeavySignaturePng/18/1200/iterations:1/repeats:3");
    const auto heavyFloor = median("BM_HeavySignatureEncodeOnly/18/1200/iterations:1/repeats:3");
    if (heavy && heavyFloor)
        lines.push_back({"PNG of a heavy signature, 18 mm at 1200 dpi", ms(*heavy), "encoding the ready picture: " + ms(*heavyFloor),
                         x(*heavy / *heavyFloor), "< 300 ms", *heavy < 300});
    const auto huge = median("BM_HeavySignaturePng/60/2400/iterations:1/repeats:3");
    const auto hugeFloor = median("BM_HeavySignatureEncodeOnly/60/2400/iterations:1/repeats:3");
    if (huge && hugeFloor)
        lines.push_back({"PNG of a heavy signature, 60 mm at 2400 dpi", ms(*huge), "encoding the ready picture: " + ms(*hugeFloor),
                         ms(*huge - *hugeFloor) + " beyond", "< 1500 ms beyond", *huge - *hugeFloor < 1500});
    if (has("undo_slowest_ms"))
        lines.push_back({"slowest undo after 1,000 strokes", ms(at("undo_slowest_ms")), "mean: " + ms(at("undo_mean_ms")), "",
                         "< 50 ms", at("undo_slowest_ms") < 50});
    const auto bmp = median("BM_EncodeSealBmp/repeats:10"), copy = median("BM_CopyPixelBytes/repeats:10");
    if (bmp && copy)
        lines.push_back({"BMP bytes of the seal", ms(*bmp), "copying the pixel bytes: " + ms(*copy), x(*bmp / *copy), "≤ 3×",
                         *bmp / *copy <= 3});

    // Each interaction through its handler: a user must never wait for one.
    const std::pair<const char *, const char *> interactions[] = {
        {"BM_DateStamp_Today/repeats:10", "date stamp, today's text"},
        {"BM_DateStamp_Shrink/repeats:10", "date stamp that shrinks from 49 to about 20 pt"},
        {"BM_Stroke1000Segments/repeats:10", "a 1,000-segment signature stroke (4 px pen)"},
        {"BM_Undo/repeats:10", "undo on a seal of 3 stamps and 50 strokes"},
        {"BM_Redo/repeats:10", "redo on that seal"},
        {"BM_ClipboardCopy/repeats:10", "clipboard copy"},
        {"BM_SaveFile/repeats:10", "save to a BMP file (atomic replace, synced)"},
        {"BM_SavePng/600/repeats:10", "18 mm PNG at 600 dpi (everyday seal)"},
        {"BM_SaveSvg/repeats:10", "18 mm SVG"},
        {"BM_SavePdf/repeats:10", "18 mm PDF"},
    };
    const auto firstPage = median("BM_PdfFirstPage/500/0/iterations:5/repeats:3");
    const auto firstHeavy = median("BM_PdfFirstPage/500/1/iterations:5/repeats:3");
    if (firstPage)
        lines.push_back({"first page of a 500-page PDF shown", ms(*firstPage), "", "", "< 500 ms", *firstPage < 500});
    if (firstHeavy)
        lines.push_back({"the same, 5,000 lines on every page", ms(*firstHeavy), "", "", "< 500 ms", *firstHeavy < 500});
    const auto noSeals = median("BM_PdfWindowWithSeals/0/iterations:3/repeats:3");
    const auto hundredSeals = median("BM_PdfWindowWithSeals/100/iterations:3/repeats:3");
    if (noSeals && hundredSeals)
        lines.push_back({"PDF window on a page with 100 earlier seals", ms(*hundredSeals), "the same page without: " + ms(*noSeals),
                         x(*hundredSeals / *noSeals), "< 2000 ms", *hundredSeals < 2000});
    // The window on the worst files, against a plain one-page PDF.
    const auto plain = median("BM_PdfWindowPlain/iterations:3/repeats:5");
    const auto thousandSeals = median("BM_PdfWindowWithSeals/1000/iterations:3/repeats:3");
    if (plain && thousandSeals)
        lines.push_back({"PDF window to the first page shown, a page with 1,000 earlier seals", ms(*thousandSeals),
                         "a plain one-page PDF: " + ms(*plain), x(*thousandSeals / *plain), "", true});
    const std::pair<const char *, const char *> signedFiles[] = {
        {"BM_PdfWindowSigned/100/iterations:3/repeats:3", "100 signatures on a one-page PDF"},
        {"BM_PdfWindowSigned/3/iterations:3/repeats:3", "a 1 GB PDF with 3 signatures"},
    };
    for (const auto &[name, what] : signedFiles) {
        const auto shown = median(name);
        const auto checked = r.counters.find(std::string(name) + "_median:checked_ms");
        if (plain && shown)
            lines.push_back({std::string("PDF window to the first page shown, ") + what +
                                 " (signatures checked after it on a worker thread, listed at " +
                                 (checked == r.counters.end() ? std::string("?") : ms(checked->second)) + ")",
                             ms(*shown), "a plain one-page PDF: " + ms(*plain), x(*shown / *plain), "", true});
    }
    const auto unsignedLarge = median("BM_PdfSignLarge/0/iterations:3/repeats:3");
    const auto signedLarge = median("BM_PdfSignLarge/1/iterations:3/repeats:3");
    if (unsignedLarge && signedLarge)
        lines.push_back({"a signed seal on a 100 MB PDF, into a new file", ms(*signedLarge),
                         "the same seal unsigned: " + ms(*unsignedLarge), x(*signedLarge / *unsignedLarge), "< 1000 ms",
                         *signedLarge < 1000});
    const auto copyLarge = median("BM_PdfStampLarge/0/iterations:3/repeats:3");
    const auto stampLarge = median("BM_PdfStampLarge/1/iterations:3/repeats:3");
    const auto appendLarge = median("BM_PdfStampLarge/2/iterations:3/repeats:3");
    if (copyLarge && stampLarge)
        lines.push_back({"a seal on a 100 MB PDF, into a new file", ms(*stampLarge),
                         "copying the file the same way: " + ms(*copyLarge), x(*stampLarge / *copyLarge), "≤ 1.2×",
                         *stampLarge / *copyLarge <= 1.2});
    if (copyLarge && appendLarge)
        lines.push_back({"a seal on a 100 MB PDF last written an hour ago, appended to it", ms(*appendLarge),
                         "copying the file: " + ms(*copyLarge), x(*appendLarge / *copyLarge), "≤ 0.5×",
                         *appendLarge / *copyLarge <= 0.5});
    const auto appendFresh = median("BM_PdfStampLarge/3/iterations:3/repeats:3");
    if (copyLarge && appendFresh)
        lines.push_back({"the same, written just now (read again under the lock)", ms(*appendFresh),
                         "copying the file: " + ms(*copyLarge), x(*appendFresh / *copyLarge), "≤ 1×",
                         *appendFresh / *copyLarge <= 1});
    for (const auto &[name, what] : interactions)
        if (const auto m = median(name))
            lines.push_back({what, ms(*m), "", "", "< 100 ms", *m < 100});
    for (const auto &[name, m] : r.medianMs) {
        int kind = 0, field = 0;
        if (std::sscanf(name.c_str(), "BM_HugeText/%d/%d", &kind, &field) == 2) {
            const auto refused = r.counters.find(name + "_median:refused");
            const bool wasRefused = refused != r.counters.end() && refused->second > 0;
            lines.push_back({std::string(field == 0 ? "date" : "upper") + " stamp of 1,000,000 characters: " +
                                 kHugeTextKinds[kind] + (wasRefused ? " (refused: a character no face has)" : ""),
                             ms(m), "", "", "< 1000 ms", m < 1000});
        }
    }

    std::printf("\nSummary (each against its floor, measured in this run)\n");
    for (const Line &l : lines)
        std::printf("  %-48s %12s  %-52s %-14s %-18s %s\n", l.what.c_str(), l.measured.c_str(), l.floor.c_str(),
                    l.ratio.c_str(), l.target.c_str(), l.target.empty() ? "" : l.met ? "met" : "MISSED");
    if (const QString path = qEnvironmentVariable("SEALDAY_BENCH_TABLE"); !path.isEmpty()) {
        QFile table(path);
        if (table.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            table.write("| what | measured | floor, in the same run | ratio | target |\n|---|---|---|---|---|\n");
            for (const Line &l : lines)
                table.write(QStringLiteral("| %1 | %2 | %3 | %4 | %5 %6 |\n")
                                .arg(QString::fromStdString(l.what), QString::fromStdString(l.measured),
                                     QString::fromStdString(l.floor), QString::fromStdString(l.ratio),
                                     QString::fromStdString(l.target),
                                     l.target.empty() ? QString() : l.met ? QStringLiteral("met") : QStringLiteral("**missed**"))
                                .toUtf8());
        }
    }
}

} // namespace

int main(int argc, char **argv) {
    // A platform chosen by the caller is kept. The variable must be set before the QApplication is
    // made, which reads it then.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Keeps the program away from the user's own configuration. runProbe gives its children the
    // same directory.
    qputenv("XDG_CONFIG_HOME", tempDir().filePath("config").toUtf8());
#ifdef SEALDAY_PDF_MODULE_PATH
    qputenv("SEALDAY_PDF_MODULE", SEALDAY_PDF_MODULE_PATH);
#endif
    QApplication app(argc, argv);
    setUpApplication(app);
    // A refused text's message box would wait for a click: it is counted instead.
    platform::setBoxPresenter([](platform::BoxKind, const QString &, const QString &text) {
        // Counts the box and keeps its text for BM_HugeText to examine; returning false at once
        // means that nothing waits for a click.
        ++shownBoxes().count;
        shownBoxes().last = text;
        return false;
    });
    // Takes the library's own options, such as the filter, out of the command line, so it must
    // come before the run.
    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printSummary(reporter);
    // The window must go before app does, as widgets can't outlive the QApplication. The holder
    // itself lives until after main and is then empty.
    formHolder().reset();
    benchmark::Shutdown();
    return 0;
}
