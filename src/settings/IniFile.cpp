#include "settings/IniFile.h"

#include "core/Cp1252.h"

#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSaveFile>
#include <QStringList>
#include <algorithm>
#include <optional>

namespace {

// Windows reads into a 255-character buffer that also holds the end zero.
constexpr qsizetype kMaxValueLength = 254;

// Far above any settings file or profile; a larger file is damaged or hostile
// and reads as empty, and is never rewritten (which would cut it).
constexpr qint64 kMaxFileSize = 1024 * 1024;

const QString kLineEnd = QStringLiteral("\r\n");
const QByteArray kUtf16LeBom = QByteArrayLiteral("\xff\xfe");

// A file is Windows-1252 bytes unless it opens with the UTF-16LE byte-order
// mark, as Notepad saves "Unicode"; it is written back in its own encoding.
enum class Encoding { Cp1252, Utf16Le };

// One line of the file: its text and its own line end ("\r\n", "\n", or
// nothing on a last line without one). Joining them gives back the file
// byte for byte, so lines we do not touch stay exactly as they were.
struct Line {
    QString text;
    QString ending;
};

using Lines = QList<Line>;

struct Content {
    Encoding encoding = Encoding::Cp1252;
    Lines lines;
};

Lines splitLines(const QString &text)
{
    Lines lines;
    qsizetype start = 0;
    while (start < text.size()) {
        const qsizetype newline = text.indexOf(QLatin1Char('\n'), start);
        if (newline < 0) {
            lines.append({ text.mid(start), {} });
            break;
        }
        qsizetype textEnd = newline;
        if (textEnd > start && text.at(textEnd - 1) == QLatin1Char('\r'))
            --textEnd;
        lines.append(
            { text.mid(start, textEnd - start), text.mid(textEnd, newline + 1 - textEnd) });
        start = newline + 1;
    }
    return lines;
}

Content decode(const QByteArray &bytes)
{
    if (!bytes.startsWith(kUtf16LeBom))
        return { Encoding::Cp1252, splitLines(fromCp1252(bytes)) };
    QString text;
    text.reserve((bytes.size() - 2) / 2);
    // A lone last byte of a damaged file has no character; it is dropped.
    for (qsizetype i = 2; i + 1 < bytes.size(); i += 2)
        text.append(QChar(static_cast<char16_t>(
            static_cast<uchar>(bytes.at(i)) | (static_cast<uchar>(bytes.at(i + 1)) << 8))));
    return { Encoding::Utf16Le, splitLines(text) };
}

QByteArray encode(const Content &content)
{
    QString text;
    for (const Line &line : content.lines)
        text += line.text + line.ending;
    if (content.encoding == Encoding::Cp1252)
        return toCp1252(text);
    QByteArray bytes = kUtf16LeBom;
    bytes.reserve(2 + text.size() * 2);
    for (const QChar c : std::as_const(text)) {
        bytes.append(static_cast<char>(c.unicode() & 0xff));
        bytes.append(static_cast<char>(c.unicode() >> 8));
    }
    return bytes;
}

// Requested names lose their surrounding blanks and tabs before the lookup,
// as the Windows services do.
QString trimmedName(const QString &name)
{
    qsizetype start = 0;
    qsizetype end = name.size();
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (start < end && blank(name.at(start)))
        ++start;
    while (end > start && blank(name.at(end - 1)))
        --end;
    return name.mid(start, end - start);
}

// CR, LF or NUL in a written text would end its line early and let the rest
// become a section or key of its own.
bool breaksLine(const QString &text)
{
    return text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n'))
        || text.contains(QChar(u'\0'));
}

// The blanks the reader trims around names and values: ASCII ones only, so a
// no-break space (0xA0) stays part of a value, as it does on Windows.
QString trimmedText(const QString &text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    const auto blank = [](QChar c) {
        return c == QLatin1Char(' ') || (c.unicode() >= 0x09 && c.unicode() <= 0x0d);
    };
    while (start < end && blank(text.at(start)))
        ++start;
    while (end > start && blank(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

// A text as it ends up in the file: characters without a code page byte are
// replaced before comparing, as the ANSI services do.
QString asStored(const QString &text, Encoding encoding)
{
    return encoding == Encoding::Cp1252 ? fromCp1252(toCp1252(text)) : text;
}

bool sameName(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool isBlankLine(const Line &line)
{
    return trimmedText(line.text).isEmpty();
}

// A line whose text starts with '[' opens a section; the name runs to the
// first ']' (or to the end of a line that lacks one).
std::optional<QString> sectionName(const Line &line)
{
    const QString text = trimmedText(line.text);
    if (!text.startsWith(QLatin1Char('[')))
        return std::nullopt;
    qsizetype close = text.indexOf(QLatin1Char(']'), 1);
    if (close < 0)
        close = text.size();
    return trimmedText(text.mid(1, close - 1));
}

struct Entry {
    QString key;
    QString value;
};

// A key line holds "=" and is no comment; anything else is carried along
// but never matches a key.
std::optional<Entry> entry(const Line &line)
{
    const QString text = trimmedText(line.text);
    if (text.startsWith(QLatin1Char(';')) || text.startsWith(QLatin1Char('[')))
        return std::nullopt;
    const qsizetype equals = text.indexOf(QLatin1Char('='));
    if (equals < 0)
        return std::nullopt;
    return Entry { trimmedText(text.left(equals)), trimmedText(text.mid(equals + 1)) };
}

qsizetype findSection(const Lines &lines, const QString &name)
{
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const std::optional<QString> found = sectionName(lines.at(i));
        if (found && sameName(*found, name))
            return i;
    }
    return -1;
}

// The index of the next section header after header, or the number of lines.
qsizetype sectionEnd(const Lines &lines, qsizetype header)
{
    qsizetype i = header + 1;
    while (i < lines.size() && !sectionName(lines.at(i)))
        ++i;
    return i;
}

qsizetype findKey(const Lines &lines, qsizetype header, qsizetype end, const QString &key)
{
    for (qsizetype i = header + 1; i < end; ++i) {
        const std::optional<Entry> found = entry(lines.at(i));
        if (found && sameName(found->key, key))
            return i;
    }
    return -1;
}

// The last line of the section that is not blank (the header itself when the
// section has no body). Blank lines after it separate it from the next section.
qsizetype lastNonBlank(const Lines &lines, qsizetype header, qsizetype end)
{
    qsizetype i = end - 1;
    while (i > header && isBlankLine(lines.at(i)))
        --i;
    return i;
}

// Gives a last line without a line end its CR LF before anything follows it.
void ensureLineEnd(Lines &lines, qsizetype index)
{
    Line &line = lines[index];
    if (!line.ending.isEmpty())
        return;
    if (line.text.endsWith(QLatin1Char('\r')))
        line.text.chop(1);
    line.ending = kLineEnd;
}

qsizetype appendSection(Lines &lines, const QString &name)
{
    if (!lines.isEmpty())
        ensureLineEnd(lines, lines.size() - 1);
    lines.append({ QLatin1Char('[') + name + QLatin1Char(']'), kLineEnd });
    return lines.size() - 1;
}

QString stripQuotes(const QString &value)
{
    if (value.size() >= 2
        && (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\''))
        && value.back() == value.front())
        return value.mid(1, value.size() - 2);
    return value;
}

// The file's bytes; nullopt when it cannot be read or is over the size cap.
std::optional<QByteArray> readFile(const QString &path)
{
    if (QFileInfo(path).isDir())
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Read one byte past the cap: a file that grows meanwhile is caught too.
    QByteArray bytes = file.read(kMaxFileSize + 1);
    if (bytes.size() > kMaxFileSize)
        return std::nullopt;
    return bytes;
}

// The file as it stands before a write; nullopt when it must not be written.
struct Original {
    Content content;
    QByteArray bytes;
    bool isNew = false;
};

std::optional<Original> loadForWrite(const QString &path)
{
    if (path.isEmpty())
        return std::nullopt;
    const QFileInfo info(path);
    // A link is never written through, dangling or not: it could send the
    // write to a file somewhere else.
    if (info.isSymLink())
        return std::nullopt;
    if (!info.exists())
        return Original { {}, {}, true };
    if (!info.isFile() || !info.isWritable())
        return std::nullopt;
    std::optional<QByteArray> bytes = readFile(path);
    if (!bytes)
        return std::nullopt; // rewriting a file we cannot read would lose it
    return Original { decode(*bytes), std::move(*bytes), false };
}

// Writes a temporary file beside path and renames it over path, so that a
// failure anywhere leaves the old file whole. QSaveFile never falls back to
// writing in place unless asked to, and copies the permissions of an existing
// file; a new one is made private to its owner. Unbuffered, because a short
// write (disk full) in the buffered flush is not seen by commit(), which then
// renames a cut-off file into place; here the count tells us. A write that
// changes no byte leaves the file alone.
void replaceFile(const QString &path, const Original &original)
{
    const QByteArray bytes = encode(original.content);
    if (!original.isNew && bytes == original.bytes)
        return;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return;
    if (original.isNew && !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        file.cancelWriting();
        return;
    }
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return;
    }
    file.commit();
}

// "key=value\0key2=value2\0\0" -> its entries; the list ends at an empty one.
QStringList sectionEntries(const QString &data)
{
    QStringList entries;
    for (const QString &item : data.split(QChar(u'\0'))) {
        if (item.isEmpty())
            break;
        entries.append(item);
    }
    return entries;
}

} // namespace

QString ReadIniValue(const QString &path, const QString &section, const QString &key)
{
    if (path.isEmpty())
        return {};
    const std::optional<QByteArray> bytes = readFile(path);
    if (!bytes)
        return {};
    const Content content = decode(*bytes);
    const Lines &lines = content.lines;
    const qsizetype header = findSection(lines, asStored(trimmedName(section), content.encoding));
    if (header < 0)
        return {};
    const qsizetype index = findKey(
        lines, header, sectionEnd(lines, header), asStored(trimmedName(key), content.encoding));
    if (index < 0)
        return {};
    return stripQuotes(entry(lines.at(index))->value).left(kMaxValueLength);
}

void WriteIniValue(
    const QString &path, const QString &section, const QString &key, const QString &value)
{
    const QString sectionName = trimmedName(section);
    const QString keyName = trimmedName(key);
    if (breaksLine(sectionName) || breaksLine(keyName) || breaksLine(value))
        return;
    std::optional<Original> original = loadForWrite(path);
    if (!original)
        return;
    const Encoding encoding = original->content.encoding;
    Lines &lines = original->content.lines;

    qsizetype header = findSection(lines, asStored(sectionName, encoding));
    if (header < 0)
        header = appendSection(lines, asStored(sectionName, encoding));
    const qsizetype end = sectionEnd(lines, header);
    const qsizetype existing = findKey(lines, header, end, asStored(keyName, encoding));
    const QString stored = asStored(value, encoding);
    if (existing >= 0) {
        Line &line = lines[existing];
        // The same value already there: the file stays as it is.
        if (entry(line)->value == stored)
            return;
        // Keep the line's indent and its own spelling of the key.
        QString keyPart = line.text.left(line.text.indexOf(QLatin1Char('=')));
        while (!keyPart.isEmpty() && QStringLiteral(" \t\v\f\r").contains(keyPart.back()))
            keyPart.chop(1);
        line.text = keyPart + QLatin1Char('=') + stored;
    } else {
        const qsizetype after = lastNonBlank(lines, header, end);
        ensureLineEnd(lines, after);
        lines.insert(
            after + 1, Line { asStored(keyName, encoding) + QLatin1Char('=') + stored, kLineEnd });
    }
    replaceFile(path, *original);
}

void WriteIniSection(const QString &path, const QString &section, const QString &data)
{
    const QString sectionName = trimmedName(section);
    const QStringList entries = sectionEntries(data);
    if (breaksLine(sectionName)
        || std::any_of(
            entries.begin(), entries.end(), [](const QString &e) { return breaksLine(e); }))
        return;
    std::optional<Original> original = loadForWrite(path);
    if (!original)
        return;
    const Encoding encoding = original->content.encoding;
    Lines &lines = original->content.lines;

    qsizetype header = findSection(lines, asStored(sectionName, encoding));
    if (header < 0)
        header = appendSection(lines, asStored(sectionName, encoding));
    const qsizetype last = lastNonBlank(lines, header, sectionEnd(lines, header));
    lines.remove(header + 1, last - header);

    if (!entries.isEmpty())
        ensureLineEnd(lines, header);
    for (qsizetype i = 0; i < entries.size(); ++i)
        lines.insert(header + 1 + i, Line { asStored(entries.at(i), encoding), kLineEnd });
    replaceFile(path, *original);
}
