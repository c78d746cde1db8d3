/*
 * Holds the command line's one option table and what is derived from it: the column names of a
 * batch file, the columns that stand for one option, and the text of --help. optionTable() joins
 * two partial tables on its first call and completes the batch option's help from their columns;
 * after that the table is only read. helpText() goes through it twice, first to measure the names
 * and then to lay out each entry with wrapToColumns(), which counts terminal columns rather than
 * characters. Names are stored without their leading dashes.
 */
#include "options.h"

#include "datetext/datetext.h"
#include "export/formats.h"
#include "seal/stamps.h"

#include <QLocale>

namespace cli {

namespace {

// Format 'g' drops trailing zeros, so 10.0 reads "10" and 9.5 stays "9.5"; the C locale keeps the
// decimal point a dot whatever the user's locale is.
QString number(double v) { return QLocale::c().toString(v, 'g', 6); }

// "0|two-digit（既定）、1|four-digit、..."
QString styleHelp() {
    QStringList styles;
    // The number shown is the style's position in styleNames(), so reordering those names also
    // changes the numbers printed here.
    for (int style = 0; style < datetext::styleNames().size(); ++style)
        styles << QStringLiteral("%1|%2").arg(style).arg(datetext::styleNames()[style]) +
                      (style == datetext::TwoDigitYear ? QStringLiteral("（既定）") : QString());
    return QStringLiteral("日付の書式: ") + styles.join(QStringLiteral("、")) + QStringLiteral("。");
}

// The order of the entries is the order --help prints them in and, within a group, the order of
// the batch columns. An empty last member means that no batch column stands for the option, so it
// stays out of batchColumns().
std::vector<OptionSpec> makeTable() {
    using exporting::OutputSize;
    using G = OptionGroup;
    // The literals are read as UTF-8 explicitly, so the Japanese text does not depend on the
    // system's encoding.
    const auto s = [](const char *text) { return QString::fromUtf8(text); };
    return {
        {"help", 'h', nullptr, s("この説明を表示します。"), G::Command, {}},
        {"version", 'v', nullptr, s("バージョンを表示します。"), G::Command, {}},
        {"output", 'o', "FILE",
         s("書き出すファイル。種類は拡張子で決まります: .bmp（238 × 238 のビットマップそのもの）、.png（背景は透明）、"
           ".svg、.pdf。'-' なら標準出力に書きます（--format と一緒に）。"),
         G::Output, {s("output")}},
        {"format", 0, "TYPE", s("拡張子にかかわらず、この種類で書きます: bmp、png、svg、pdf。"), G::Output, {}},
        {"seal", 0, "NAME",
         s("印影帳（ウィンドウの「印影帳に登録」で登録）の印影: その文字、日付の書式、前ゼロ、直径とサイン。ほかの"
           "オプションで上書きできます。"),
         G::Seal, {s("seal")}},
        {"seal-book", 0, "FILE", s("使う印影帳のファイル（既定はこのユーザーのもの）。"), G::Command, {}},
        {"upper", 0, "TEXT", s("上の文字（既定は%1）。").arg(seal::kDefaultUpperText), G::Seal, {s("upper")}},
        {"lower", 0, "TEXT", s("下の文字（既定は%1）。").arg(seal::kDefaultLowerText), G::Seal, {s("lower")}},
        {"date", 0, "YYYY-MM-DD", s("日付（既定は今日）。"), G::Seal, {s("date")}},
        {"date-text", 0, "TEXT", s("日付の代わりにこの文字を押します（日付欄を手で直したときと同じ）。"), G::Seal,
         {s("date_text")}},
        {"date-style", 0, "STYLE", styleHelp(), G::Seal, {s("date_style")}},
        {"zero-suppress", 0, nullptr, s("月と日の頭の 0 を空白にします。"), G::Seal, {s("zero_suppress")}},
        {"no-date", 0, nullptr, s("日付を押しません。"), G::Seal, {}},
        {"no-upper", 0, nullptr, s("上の文字を押しません。"), G::Seal, {}},
        {"no-lower", 0, nullptr, s("下の文字を押しません。"), G::Seal, {}},
        {"diameter", 0, "MM",
         s("PNG、SVG、PDF での印影の直径（mm、%1〜%2、既定 %3）。")
             .arg(number(OutputSize::kMinDiameterMm), number(OutputSize::kMaxDiameterMm),
                  number(OutputSize::kDefaultDiameterMm)),
         G::Output, {}},
        {"dpi", 0, "N",
         s("PNG の解像度（dpi、%1〜%2、既定 %3）。").arg(OutputSize::kMinDpi).arg(OutputSize::kMaxDpi).arg(OutputSize::kDefaultDpi),
         G::Output, {}},
        {"batch", 0, "FILE.csv", QString() /* names the columns: filled in below */, G::Command, {}},
        {"output-dir", 0, "DIR", s("一括で作る印影の置き場所（既定は今のフォルダ）。"), G::Command, {}},
        {"encoding", 0, "NAME",
         s("一括のファイルの文字コード: utf-8 か cp932（既定: 正しい UTF-8 なら UTF-8、そうでなければ Excel "
           "の書く cp932）。"),
         G::Command, {}},
        {"verify", 0, "IN.pdf",
         s("PDF の署名を確かめて表示します: 署名者、日時、時刻認証、署名が正しいか、信頼できるか、署名の後に何が"
           "変わったか。終了コードは、すべて有効なら 0、壊れた署名か署名した内容の変更があると 3、確かめることが"
           "あると 4。"),
         G::Command, {}},
        {"trust", 0, "CA.pem", s("--verify で、システムのものに加えて信頼する証明書（PEM）。"), G::Command, {}},
        {"offline", 0, nullptr,
         s("--verify で、ネットワークを使いません: 証明書の失効は文書の中の検証情報（/DSS）だけで確かめます。"), G::Command, {}},
        {"list-stamps", 0, "IN.pdf",
         s("PDF にあるスタンプ注釈と署名付きの印影を 1 行に 1 つ、タブ区切りで表示します: ページ、中心の x と y（mm）、"
           "幅と高さ（mm）、押した人、日時、SEALDAY の印影か（yes/no）、署名（署名者と判定、スタンプ注釈では空）、内容。"
           "Excel・Word・OpenDocument テキストの文書（.xlsx、.docx、.odt など）では、その中の画像を同じ列で表示します"
           "（ページはシート名または段落の番号）。"
           "文字の中のタブ、改行や制御文字は \\t、\\n、\\xNN のように、\\ は \\\\ と書きます。"),
         G::Command, {}},
    };
}

// The options of stamping PDFs.
std::vector<OptionSpec> pdfTable() {
    using G = OptionGroup;
    const auto s = [](const char *text) { return QString::fromUtf8(text); };
    // --stamp-office is listed here so that --help shows it right after --stamp-pdf, but its group
    // is Command and it has no columns, so it adds nothing to the PDF columns of a batch. --at is
    // the entry with several columns: a row gives its place as x and y, as field or as cell.
    return {
        {"stamp-pdf", 0, "IN.pdf",
         s("この PDF に印影を押します。ファイルのバイトはそのままに、後ろにスタンプ注釈を書き足します。-o "
           "でファイルを指定しなければ、隣に NAME_押印.pdf を書きます（NAME_押印.pdf には、そのファイルに書き足します）。"),
         G::Pdf, {s("pdf")}},
        {"stamp-office", 0, "IN.xlsx|IN.docx",
         s("この Excel のブックか Word の文書に、印影を実寸の透過 PNG の図として入れます（ほかの部分はそのまま）。位置は --at "
           "cell:C3、cell:Sheet1!C3、cell:'売上 表'!C3（そのセルか、セルを含む結合セルの真ん中。ブックだけ）か text:承認（ブック"
           "ではその文字のセル、文書ではその文字の段落か表のセルの真ん中）で、何度でも指定できます。-o でファイルを指定しなければ、"
           "隣に NAME_押印.xlsx（.docx）を書きます。"),
         G::Command, {}},
        {"page", 0, "PAGES",
         s("押すページ: 番号、範囲（3-5、2-last）、last（最後）、all（すべて）をコンマで並べて（1,3-5,last。既定 1）。"),
         G::Pdf, {s("page")}},
        {"at", 0, "X,Y",
         s("印影の中心の位置: 見えているページの左上の角から mm で X,Y、フォームの欄の真ん中 field:名前（欄のある"
           "ページに押します）、ページの文字の上 text:承認、線で囲んだ表の欄の真ん中 cell:課長（その文字の欄が印影に"
           "小さい見出しなら、その下の、なければ右の欄）、または top-left、top、top-right、left、centre、right、"
           "bottom-left、bottom、bottom-right（既定 top-right）。何度でも指定でき、すべて一度に書き足します。"),
         G::Pdf, {s("x"), s("y"), s("field"), s("cell")}},
        {"place", 0, "PAGES:PLACE[:SEAL]",
         s("ページと位置（--page と --at の書き方）と印影帳の印影の組。何度でも指定でき、すべてを一度に書き足しま"
           "す（1:field:課長 --place 1:field:部長:部長）。--page、--at とは一緒に使えません。"),
         G::Pdf, {}},
        {"sign", 0, "KEY",
         s("印影を電子署名にします: PKCS#12 の鍵（.p12、.pfx）か、トークン（pkcs11:モジュール[;token=名前][;cert=証明書]、"
           "IC カードや SoftHSM）の鍵か、Windows の証明書ストアの証明書（store:[拇印か名前]）の鍵で、印影を見た目に"
           "した署名欄を PAdES（ETSI.CAdES.detached）で署名します。ファイルのパスワードかトークンの PIN は標準入力の行"
           "から読みます（--password - の後に。バッチの sign 列の鍵は、初めて出てきた順にその後の行から）。ストアの鍵"
           "は Windows が PIN を尋ねます。"),
         G::Pdf, {s("sign")}},
        {"tsa", 0, "URL",
         s("署名に、この時刻認証局（RFC 3161）の時刻認証を付けます（PAdES B-T）。届かないとき、答えが使えないとき、"
           "信頼できないときは署名しません。"),
         G::Pdf, {}},
        {"tsa-optional", 0, nullptr,
         s("時刻認証局に届かないとき（答えが使えない、信頼できないときも）は、時刻認証なしで署名します（B-B。"
           "そう知らせます）。"),
         G::Pdf, {}},
        {"tsa-timeout", 0, "SECONDS",
         s("時刻認証局の答えを待つ秒数（1～600、既定 30）。接続から答えの終わりまでの合計です。"), G::Pdf, {}},
        {"tsa-trust", 0, "CA.pem",
         s("時刻認証局の証明書の確かめに、システムのものに加えて信頼する証明書（PEM）。信頼できない時刻認証局の時刻認証は"
           "付けません。"),
         G::Pdf, {}},
        {"author", 0, "NAME", s("押した人の名前（PDF の注釈の作成者 /T。既定はこのアカウントの氏名）。"), G::Pdf, {s("author")}},
        {"allow-empty", 0, nullptr, s("日付も文字もない印影でも押します。"), G::Pdf, {}},
        {"margin", 0, "MM", s("位置を名前で指定したとき、ページの端から印影の輪までの mm（既定 10）。"), G::Pdf, {}},
        {"flatten", 0, nullptr, s("注釈ではなく、ページの内容に印影を描き込みます。"), G::Pdf, {}},
        {"password", 0, "TEXT",
         s("PDF のパスワード。'-' なら標準入力の最初の行から読みます（プロセスの一覧に出ません）。"), G::Pdf, {}},
        {"repair", 0, nullptr,
         s("壊れていて書き足せない PDF には、修復した写しに別の名前で押印します（元のファイルには書きません）。"),
         G::Pdf, {}},
        {"fit", 0, nullptr,
         s("field: や cell: の欄が印影より小さいとき、印影の直径を欄の短い辺から 1 mm ずつ内側に収まる大きさにします（そう知らせます）。"),
         G::Pdf, {}},
        {"force", 0, nullptr,
         s("文書の認証（certification）を壊すときも、--flatten では署名を壊すときも、--repair では修復した写しで署名が"
           "無効になるときも、欄が印影より小さいときもそのまま押印します。"),
         G::Pdf, {}},
    };
}

} // namespace

// The table is built once, on the first call, and lives until the program ends, so callers may
// keep the reference and pointers into it. The initializer must not call optionTable() itself, not
// even through batchColumns() or columnsOf(), because the static is still being built; that is why
// it loops over its own `t`.
const std::vector<OptionSpec> &optionTable() {
    static const std::vector<OptionSpec> table = [] {
        std::vector<OptionSpec> t = makeTable();
        // The PDF options go behind the general ones, and both have to be in `t` before the
        // columns are collected below.
        for (OptionSpec &o : pdfTable())
            t.push_back(std::move(o));
        // The batch's help names the columns, from the same table.
        QStringList seal, pdf;
        // Seal and Output columns share one list and Pdf columns get the other, since the help
        // explains them separately. Command options are left out; the group order matches
        // batchColumns(), so help and parser name the columns in the same order.
        for (const OptionGroup group : {OptionGroup::Seal, OptionGroup::Output, OptionGroup::Pdf})
            for (const OptionSpec &o : t)
                if (o.group == group)
                    (group == OptionGroup::Pdf ? pdf : seal) << o.columns;
        // Both lists are passed to a single arg() call, which fills %1 and %2 in one pass, so a
        // percent sign in the first list could not be taken for a placeholder.
        for (OptionSpec &o : t)
            if (QLatin1String(o.name) == QLatin1String("batch"))
                o.help = QStringLiteral("CSV のファイル（'-' なら標準入力）。見出しの行に次の列の名前を書き、1 行で 1 "
                                        "つの印影を作ります: %1。%2: PDF を名指す行はその PDF に押印し（x、y は "
                                        "--at と同じ mm、field はフォームの欄、cell は --at の cell: と同じ線で囲んだ欄）、NAME_押印.pdf を書きます。同じ PDF "
                                        "を名指す行は、行の順に一度に書き足します（承認の回付）。")
                             .arg(seal.join(QStringLiteral(", ")), pdf.join(QStringLiteral(", ")));
        return t;
    }();
    return table;
}

// The outer loop goes by group, so all Seal columns come first, then Output, then Pdf, even where
// the table mixes the groups. The result starts with seal, upper, lower and has output after
// zero_suppress.
QStringList batchColumns() {
    QStringList columns;
    for (const OptionGroup group : {OptionGroup::Seal, OptionGroup::Output, OptionGroup::Pdf})
        for (const OptionSpec &o : optionTable())
            if (o.group == group)
                columns << o.columns;
    return columns;
}

// Expects the option with its dashes, as in "--at", which gives "x, y, field, cell". An unknown
// option and one without columns both give an empty string, so the result cannot tell them apart.
QString columnsOf(const QString &option) {
    for (const OptionSpec &o : optionTable())
        if (option == QLatin1String("--") + QLatin1String(o.name))
            return o.columns.join(QStringLiteral(", "));
    return {};
}

} // namespace cli

namespace cli {

namespace {

// East Asian wide and full-width characters take two columns; half-width
// katakana one.
bool isWide(char32_t c) {
    // The ranges cover Hangul, CJK, kana and full-width forms. U+303F is left out because it is a
    // half-width character inside a wide block, and the full-width range stops at U+FF60 because
    // half-width katakana begin right after it.
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF && c != 0x303F) || (c >= 0xAC00 && c <= 0xD7A3) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
           (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
}
// Counts code points and not UTF-16 units, so a character stored as a surrogate pair is measured
// once. "PDF の" gives 3 + 1 + 2 = 6.
int columns(const QString &text) {
    int n = 0;
    for (const char32_t c : text.toUcs4())
        n += isWide(c) ? 2 : 1;
    return n;
}
// Characters that must not end a line: what follows them stays in the same piece.
bool opens(char32_t c) { return QStringView(u"（「『［【〈《").contains(QChar(c)); }
// Characters that must not begin a line: they stay with the character before them, unless a blank
// separates the two. The long vowel mark and the middle dot are among them.
bool closes(char32_t c) { return QStringView(u"、。，．）」』］】〉》：・ー").contains(QChar(c)); }

} // namespace

// Works in two passes: the text is first cut into pieces that may not be broken, then the pieces
// are filled into lines greedily. Empty or all-blank text gives an empty list, not a list with one
// empty line. Only U+0020 counts as a blank.
QStringList wrapToColumns(const QString &text, int width) {
    // Pieces that stay together, each with whether a blank stood before it.
    struct Piece {
        QString text;
        // Kept apart from the text because the blank is written only when the piece continues a
        // line; at the start of a line it is dropped.
        bool blankBefore = false;
    };
    QList<Piece> pieces;
    bool blank = false;
    char32_t last = 0;
    for (const char32_t c : text.toUcs4()) {
        if (c == U' ') {
            // A run of blanks sets the same flag again, so it shrinks to one blank, and blanks at
            // the end of the text vanish.
            blank = true;
            continue;
        }
        // Without a blank, a break needs two wide neighbours or a closing character just before.
        // "Excelの" therefore stays whole, while "、PDF" may break after the comma. "（既定）" becomes
        // the pieces "（既" and "定）", so neither bracket is parted from its neighbour.
        const bool between = !closes(c) && !opens(last) && ((isWide(c) && isWide(last)) || closes(last));
        const bool breakHere = pieces.isEmpty() || blank || between;
        // The first piece never gets a blank before it, which drops blanks that lead the text.
        if (breakHere)
            pieces.append({QString(), blank && !pieces.isEmpty()});
        pieces.back().text += QString::fromUcs4(&c, 1);
        blank = false;
        last = c;
    }
    QStringList lines;
    QString line;
    int used = 0;
    for (const Piece &piece : pieces) {
        // The blank costs a column only if there is something on the line for it to follow.
        const int need = columns(piece.text) + (piece.blankBefore && !line.isEmpty() ? 1 : 0);
        // With width 6, "日付 の書" puts 日 and 付 on the first line (4 columns); の needs 3 with its
        // blank, and 4 + 3 exceeds 6, so it opens the next line without the blank. The test for an
        // empty line avoids emitting an empty one first. A piece is never split, so one wider than
        // `width` gets a line to itself and runs past it.
        if (!line.isEmpty() && used + need > width) {
            lines << line;
            line = piece.text;
            used = columns(piece.text);
            continue;
        }
        if (piece.blankBefore && !line.isEmpty())
            line += QLatin1Char(' ');
        line += piece.text;
        used += need;
    }
    // The loop stores a line only when the next piece overflows it, so the last one is still
    // pending here.
    if (!line.isEmpty())
        lines << line;
    return lines;
}

// Names are measured first, because the column where the help starts must be known before any
// entry can be written. The returned text has no line end after its last line.
QString helpText() {
    constexpr int kWidth = 80, kIndent = 2, kMaxNameColumns = 28;
    QStringList names;
    int nameColumns = 0;
    for (const OptionSpec &spec : optionTable()) {
        QString name = QStringLiteral("--") + QLatin1String(spec.name);
        if (spec.shortName)
            name.prepend(QStringLiteral("-%1, ").arg(QLatin1Char(spec.shortName)));
        if (spec.valueName)
            name += QStringLiteral(" <%1>").arg(QLatin1String(spec.valueName));
        names << name;
        // A name over the limit does not widen the column for all the others. "--place
        // <PAGES:PLACE[:SEAL]>" is exactly 28 long and sets the width, while "--stamp-office
        // <IN.xlsx|IN.docx>" has 32 and is passed over. The names are ASCII, so size() equals the
        // terminal columns.
        if (name.size() <= kMaxNameColumns)
            nameColumns = std::max(nameColumns, int(name.size()));
    }
    // Indent, name column and a gap of two: 2 + 28 + 2 = 32, which leaves 80 - 32 = 48 columns for
    // the help.
    const int helpColumn = kIndent + nameColumns + 2;
    QString out = QStringLiteral("使い方: sealday [オプション]\n");
    for (const QString &line : wrapToColumns(QStringLiteral("窓を開かずに日付印のファイルを作ります。引数なしで起動すると、"
                                                            "sealday は窓を開きます。"),
                                             kWidth))
        out += line + QLatin1Char('\n');
    out += QStringLiteral("\nオプション:\n");
    const QString indent(helpColumn, QLatin1Char(' '));
    for (size_t i = 0; i < optionTable().size(); ++i) {
        // `names` was filled in table order, so the same index fits both lists.
        const QString head = QString(kIndent, QLatin1Char(' ')) + names[qsizetype(i)];
        const QStringList lines = wrapToColumns(optionTable()[i].help, kWidth - helpColumn);
        // A name too long for its column stands on a line of its own.
        qsizetype first = 0;
        // The head already contains the indent, so 2 is the gap that must remain. --place just
        // fits with 30 + 2 = 32; --stamp-office needs 36 and gets its own line, with all its help
        // lines below, `first` staying 0.
        if (head.size() + 2 > helpColumn) {
            out += head + QLatin1Char('\n');
        } else {
            // value(0) gives an empty string if the help wrapped to no lines, where an index would
            // be out of range.
            out += head.leftJustified(helpColumn) + lines.value(0) + QLatin1Char('\n');
            first = 1;
        }
        for (qsizetype l = first; l < lines.size(); ++l)
            out += indent + lines[l] + QLatin1Char('\n');
    }
    // Each entry ends in a line end; the last one is taken off.
    out.chop(1);
    return out;
}

} // namespace cli
