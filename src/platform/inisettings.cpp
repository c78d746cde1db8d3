/*
 * Keeps an ini file in memory as a list of lines, each with its raw text beside the name and value
 * read from it, so a save leaves comments, order and untouched entries as they were. open fills
 * the list through load, reads search it, and writeString changes it and has commit write the
 * whole file. Between beginUpdate and commitUpdate that save is put off to the end. A failed save
 * restores the earlier list and throws. A file that cannot be read leaves the list empty, and
 * commit moves it aside before writing a new one.
 */
#include "inisettings.h"

#include "files.h"

#include "error.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <limits>

namespace platform {

// Takes an optional sign and decimal digits only: blanks, a lone sign or empty text are refused.
// `value` is left alone on failure.
bool parseInteger32(const QString &text, int &value) {
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    if (i == text.size())
        return false;
    qint64 magnitude = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return false;
        magnitude = magnitude * 10 + (c - u'0');
        // Allows one more than the largest int, as -2147483648 has the magnitude 2147483648.
        // Checking after each digit also keeps the qint64 from overflowing on long input.
        if (magnitude > qint64(std::numeric_limits<int>::max()) + 1)
            return false;
    }
    const qint64 signedValue = negative ? -magnitude : magnitude;
    // Without a minus, 2147483648 passed the loop and is refused here.
    if (signedValue > std::numeric_limits<int>::max())
        return false;
    value = static_cast<int>(signedValue);
    return true;
}

namespace {

bool isControl(char16_t c) { return c < 0x20 || c == 0x7F; }

int hexDigit(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9') return u - u'0';
    if (u >= u'a' && u <= u'f') return u - u'a' + 10;
    if (u >= u'A' && u <= u'F') return u - u'A' + 10;
    return -1;
}

// Parses a quoted value starting at text[0] == '"'. Returns false when the
// quotes are not closed, an escape is unknown, or anything but blanks follows.
bool parseQuoted(const QString &text, QString &out) {
    out.clear();
    // Starts past the opening quote and stops at the first quote that is not escaped.
    qsizetype i = 1;
    for (; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('"'))
            break;
        if (c != QLatin1Char('\\')) {
            out += c;
            continue;
        }
        if (++i >= text.size())
            return false;
        switch (text[i].unicode()) {
        case u'\\': out += QLatin1Char('\\'); break;
        case u'"': out += QLatin1Char('"'); break;
        case u'n': out += QLatin1Char('\n'); break;
        case u'r': out += QLatin1Char('\r'); break;
        case u't': out += QLatin1Char('\t'); break;
        case u'x': {
            // Exactly two hex digits must follow: \x1b gives 1 * 16 + 11 = 27. i then rests on the
            // second digit, and the loop's own step moves past it.
            if (i + 2 >= text.size())
                return false;
            const int hi = hexDigit(text[i + 1]), lo = hexDigit(text[i + 2]);
            if (hi < 0 || lo < 0)
                return false;
            out += QChar(char16_t(hi * 16 + lo));
            i += 2;
            break;
        }
        default:
            return false;
        }
    }
    if (i >= text.size())
        return false;
    return text.mid(i + 1).trimmed().isEmpty();
}

} // namespace

// The inverse of what load does to a value. Text that load would trim, take for a typed "@" value
// or otherwise misread is quoted: a;b becomes "a;b" in quotes, while plain words stay bare.
QString IniSettingsStore::encodeValue(const QString &text) {
    bool bare = !text.isEmpty() && text.front() != QLatin1Char('@') && text.trimmed() == text;
    for (QChar c : text) {
        if (!bare)
            break;
        if (isControl(c.unicode()) || QStringLiteral("\"\\,;#=").contains(c))
            bare = false;
    }
    // Empty text is written as nothing after the "=", which load reads back as empty.
    if (bare || text.isEmpty())
        return text;
    QString out = QStringLiteral("\"");
    for (QChar c : text) {
        switch (c.unicode()) {
        case u'\\': out += QStringLiteral("\\\\"); break;
        case u'"': out += QStringLiteral("\\\""); break;
        case u'\n': out += QStringLiteral("\\n"); break;
        case u'\r': out += QStringLiteral("\\r"); break;
        case u'\t': out += QStringLiteral("\\t"); break;
        default:
            // Control characters are all below 0x80, so two hex digits are enough: 7 becomes \x07.
            // A raw line break here would split the entry in two.
            if (isControl(c.unicode()))
                out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    out += QLatin1Char('"');
    return out;
}

IniSettingsStore::IniSettingsStore(QString filePath) : m_filePath(std::move(filePath)) {}

// Does not throw for a bad file: a file that is not there gives an empty store, one that cannot be
// read gives an empty store with m_unreadable set.
void IniSettingsStore::open() {
    m_lines.clear();
    m_unreadable = false;
    QDir().mkpath(QFileInfo(m_filePath).absolutePath());
    const QFileInfo info(m_filePath); // through links
    if (!info.exists())
        return;
    // A FIFO would block the start, a device could be endless: only a regular
    // file of a sane size is opened at all.
    bool readable = info.isFile() && info.size() <= kMaxFileBytes;
    if (readable) {
        QFile file(m_filePath);
        readable = file.open(QIODevice::ReadOnly);
        if (readable) {
            // Asks for one byte past the limit, so a file that grew after its size was checked is
            // still noticed.
            const QByteArray bytes = file.read(kMaxFileBytes + 1);
            readable = bytes.size() <= kMaxFileBytes && load(bytes);
        }
    }
    if (!readable) {
        // load may have stopped halfway with some lines already added; a half-read file must not
        // be used or saved.
        m_lines.clear();
        // A folder in the file's place is not marked, so commit will not rename it.
        m_unreadable = !info.isDir();
    }
}

void IniSettingsStore::close() { m_lines.clear(); }

// All or nothing: one line that is no blank, comment, section or entry refuses the whole file, so
// that a save cannot drop what was not understood.
bool IniSettingsStore::load(const QByteArray &bytes) {
    if (bytes.contains('\0'))
        return false;
    // Stateless makes a character cut off at the end of the bytes an error, instead of being held
    // for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    QString content = decoder.decode(bytes);
    if (decoder.hasError())
        return false;
    if (content.startsWith(QChar(0xFEFF)))
        content.remove(0, 1);
    // commit ends lines with "\n" alone, so a file with CRLF endings is saved with LF throughout.
    content.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (content.count(QLatin1Char('\n')) > kMaxLines)
        return false;
    QStringList rawLines = content.split(QLatin1Char('\n'));
    // "a=1\n" splits into "a=1" and an empty rest. Kept, that rest would add a blank line at every
    // save.
    if (!rawLines.isEmpty() && rawLines.back().isEmpty())
        rawLines.removeLast();

    for (const QString &raw : rawLines) {
        Line line;
        line.raw = raw;
        const QString t = raw.trimmed();
        if (t.isEmpty() || t.startsWith(QLatin1Char(';')) || t.startsWith(QLatin1Char('#'))) {
            line.kind = Line::Kind::Other;
        } else if (t.startsWith(QLatin1Char('['))) {
            if (!t.endsWith(QLatin1Char(']')))
                return false;
            line.kind = Line::Kind::Section;
            line.name = t.mid(1, t.size() - 2).trimmed();
        } else {
            // The first "=" divides name from value, so an unquoted value may hold more of them:
            // a=b=c is a with "b=c". A line without one, or starting with one, is refused.
            const qsizetype eq = t.indexOf(QLatin1Char('='));
            if (eq <= 0)
                return false;
            line.kind = Line::Kind::Entry;
            line.name = t.left(eq).trimmed();
            if (line.name.isEmpty())
                return false;
            const QString value = t.mid(eq + 1).trimmed();
            if (value.startsWith(QLatin1Char('"'))) {
                if (!parseQuoted(value, line.text))
                    return false;
            } else {
                line.text = value;
                // Only "@Type(...)" is a typed value; a comma is just a character.
                line.plainText = !value.startsWith(QLatin1Char('@'));
            }
            // Measures the decoded value, so \x1b counts as one character and not four.
            if (line.text.size() > kMaxValueChars)
                return false;
        }
        m_lines.append(line);
    }
    return true;
}

qsizetype IniSettingsStore::findSection(const QString &section) const {
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        if (m_lines[i].kind == Line::Kind::Section &&
            m_lines[i].name.compare(section, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

qsizetype IniSettingsStore::findEntry(const QString &section, const QString &name) const {
    // A section may appear more than once; the last value of a name wins.
    qsizetype found = -1;
    // An empty section name stands for the entries before the first header.
    bool inSection = section.isEmpty();
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        const Line &line = m_lines[i];
        if (line.kind == Line::Kind::Section)
            inSection = line.name.compare(section, Qt::CaseInsensitive) == 0;
        else if (inSection && line.kind == Line::Kind::Entry &&
                 line.name.compare(name, Qt::CaseInsensitive) == 0)
            found = i;
    }
    return found;
}

// The pointer goes into m_lines and holds only until the list next changes. Null means there is no
// such entry; a typed "@" value throws, even for callers that have a default.
const IniSettingsStore::Line *IniSettingsStore::entry(const QString &section, const QString &name) const {
    const qsizetype i = findEntry(section, name);
    if (i < 0)
        return nullptr;
    const Line &line = m_lines[i];
    if (!line.plainText)
        throw PlatformError(QStringLiteral("'%1' のデータ型が不正です").arg(name));
    return &line;
}

QString IniSettingsStore::readString(const QString &section, const QString &name,
                                     const QString &defaultValue) {
    const Line *line = entry(section, name);
    if (!line)
        return defaultValue;
    // A value can hold a NUL through \x00; reading stops there, so "ab\x00cd" gives "ab".
    const qsizetype nul = line->text.indexOf(QChar(0));
    return nul < 0 ? line->text : line->text.left(nul);
}

int IniSettingsStore::readInteger(const QString &section, const QString &name, int defaultValue) {
    const Line *line = entry(section, name);
    int value = 0;
    // Text that is no number, or one outside int, gives the default just as an absent entry does.
    if (!line || !parseInteger32(line->text, value))
        return defaultValue;
    return value;
}

void IniSettingsStore::writeInteger(const QString &section, const QString &name, int value) {
    writeString(section, name, QString::number(value));
}

// Changes the list first and saves after. `before` is the way back when the save fails, so memory
// does not claim a value the file lacks.
void IniSettingsStore::writeString(const QString &section, const QString &name, const QString &text) {
    const QList<Line> before = m_lines;
    // Asked before the header is added below, as it chooses the words of a later error.
    const bool newSection = findSection(section) < 0;

    Line line;
    line.kind = Line::Kind::Entry;
    line.name = name;
    line.text = text;
    line.raw = name + QLatin1Char('=') + encodeValue(text);

    if (newSection) {
        Line header;
        header.kind = Line::Kind::Section;
        header.name = section;
        header.raw = QLatin1Char('[') + section + QLatin1Char(']');
        if (!m_lines.isEmpty())
            m_lines.append(Line{}); // a blank line between sections
        m_lines.append(header);
        m_lines.append(line);
    } else if (const qsizetype at = findEntry(section, name); at >= 0) {
        // Keeps the spelling the file has: writing 6 to "width" over "Width = 5" gives "Width=6".
        // findEntry found the last duplicate, the same one that reads use.
        line.name = m_lines[at].name;
        line.raw = line.name + QLatin1Char('=') + encodeValue(text);
        m_lines[at] = line;
    } else {
        // After the last entry of the section's last occurrence.
        qsizetype last = findSection(section);
        // Blank lines and comments do not move `last`, so the new entry goes above the gap before
        // the next section. In a section with no entries it goes right under the header.
        for (qsizetype i = last + 1; i < m_lines.size(); ++i) {
            if (m_lines[i].kind == Line::Kind::Section) {
                if (m_lines[i].name.compare(section, Qt::CaseInsensitive) != 0)
                    break;
                last = i;
            } else if (m_lines[i].kind == Line::Kind::Entry) {
                last = i;
            }
        }
        m_lines.insert(last + 1, line);
    }

    if (m_updating) {
        // Only the first write of an update is remembered, to name it if the save at the end
        // fails.
        if (!m_firstWrite)
            m_firstWrite.emplace(section, name, newSection);
        return;
    }
    if (const QString reason = commit(); !reason.isEmpty()) {
        m_lines = before;
        raiseWriteError(section, name, newSection, reason);
    }
}

// Updates do not nest: a second call before commitUpdate would replace the snapshot with lines
// already changed and forget the first write.
void IniSettingsStore::beginUpdate() {
    m_updating = true;
    m_firstWrite.reset();
    m_beforeUpdate = m_lines;
}

void IniSettingsStore::commitUpdate() {
    // Cleared before anything can throw, so later writes are saved at once again even when this
    // save fails.
    m_updating = false;
    const auto first = std::exchange(m_firstWrite, std::nullopt);
    // An update without writes leaves the file untouched.
    if (!first)
        return;
    if (const QString reason = commit(); !reason.isEmpty()) {
        // Undoes every write of the update together, as none of them reached the file.
        m_lines = std::exchange(m_beforeUpdate, {});
        const auto &[section, name, newSection] = *first;
        raiseWriteError(section, name, newSection, reason);
    }
    m_beforeUpdate.clear();
}

// Always throws, so nothing after a call to it runs; callers must restore m_lines first.
void IniSettingsStore::raiseWriteError(const QString &section, const QString &name, bool newSection,
                                       const QString &reason) const {
    const QString what = newSection ? QStringLiteral("キー %1 の作成に失敗しました").arg(section)
                                    : QStringLiteral("'%1' の設定に失敗しました").arg(name);
    throw PlatformError(what + QLatin1Char('\n') + QDir::toNativeSeparators(m_filePath) + QStringLiteral(": ") + reason);
}

// Moves (or copies) the file beside itself as "<file>.<why>-<date>-<time>".
// Returns the system's reason when that failed, else empty.
QString IniSettingsStore::setAside(const QString &why, bool move) {
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString base = m_filePath + QLatin1Char('.') + why + QLatin1Char('-') + stamp;
    QString candidate = base;
    // exists() follows links and is false for a dangling one, hence the second test. A taken name
    // gets -2, then -3 and so on.
    for (int n = 2; QFileInfo(candidate).exists() || QFileInfo(candidate).isSymLink(); ++n)
        candidate = base + QStringLiteral("-%1").arg(n);
    QFile file(m_filePath);
    // Moving keeps a link or a special file as it is, without reading it.
    clearSystemError();
    if (!(move ? file.rename(candidate) : file.copy(candidate)))
        return fileFailure(file);
    // Set only once the file is really there under the new name.
    m_backupPath = candidate;
    return {};
}

// The original stays in place. Without a regular file there is nothing to copy and it returns
// quietly; a copy that fails throws.
void IniSettingsStore::keepCopy(const QString &why) {
    if (!QFileInfo(m_filePath).isFile())
        return;
    if (const QString reason = setAside(why, false); !reason.isEmpty())
        throw PlatformError(QStringLiteral("%1 を保存できません: %2").arg(QDir::toNativeSeparators(m_filePath), reason));
}

// Returns the reason, or empty text on success, instead of throwing, so that callers can put the
// lines back before they raise the error.
QString IniSettingsStore::commit() {
    const QString folder = QFileInfo(m_filePath).absolutePath();
    if (!QDir().mkpath(folder))
        return QStringLiteral("フォルダ %1 を作成できません").arg(QDir::toNativeSeparators(folder));
    // What could not be read is moved out of the way and not overwritten. If the move fails, the
    // flag stays set and the next save tries again; if the file has gone meanwhile, there is
    // nothing to move.
    if (m_unreadable) {
        if (QFileInfo(m_filePath).exists() || QFileInfo(m_filePath).isSymLink()) {
            if (const QString reason = setAside(QStringLiteral("unreadable"), true); !reason.isEmpty())
                return reason;
        }
        m_unreadable = false;
    }
    QString content;
    // Written from raw, not from name and text, which is why writeString must set raw with each
    // change.
    for (const Line &line : m_lines)
        content += line.raw + QLatin1Char('\n');
    if (const auto failure = writeFileSafely(m_filePath, content.toUtf8()))
        return failure->reason;
    return {};
}

} // namespace platform
