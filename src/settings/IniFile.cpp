#include "settings/IniFile.h"

#include "core/Cp1252.h"

#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSaveFile>

#include <optional>

namespace {

// Windows reads into a 255-character buffer that also holds the end zero.
constexpr qsizetype kMaxValueLength = 254;

const QByteArray kLineEnd = QByteArrayLiteral("\r\n");

// One line of the file: its text and its own line end ("\r\n", "\n", or
// nothing on a last line without one). Joining them gives back the file
// byte for byte, so lines we do not touch stay exactly as they were.
struct Line
{
    QByteArray text;
    QByteArray ending;
};

using Lines = QList<Line>;

Lines splitLines(const QByteArray &bytes)
{
    Lines lines;
    qsizetype start = 0;
    while (start < bytes.size()) {
        const qsizetype newline = bytes.indexOf('\n', start);
        if (newline < 0) {
            lines.append({bytes.mid(start), {}});
            break;
        }
        qsizetype textEnd = newline;
        if (textEnd > start && bytes.at(textEnd - 1) == '\r')
            --textEnd;
        lines.append({bytes.mid(start, textEnd - start), bytes.mid(textEnd, newline + 1 - textEnd)});
        start = newline + 1;
    }
    return lines;
}

QByteArray joinLines(const Lines &lines)
{
    QByteArray bytes;
    for (const Line &line : lines)
        bytes += line.text + line.ending;
    return bytes;
}

// A name as it ends up in the file: characters without a code page byte are
// replaced before comparing, as the ANSI services do.
QString asStored(const QString &name)
{
    return fromCp1252(toCp1252(name));
}

bool sameName(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool isBlankLine(const Line &line)
{
    return line.text.trimmed().isEmpty();
}

// A line whose text starts with '[' opens a section; the name runs to the
// first ']' (or to the end of a line that lacks one).
std::optional<QString> sectionName(const Line &line)
{
    const QByteArray text = line.text.trimmed();
    if (!text.startsWith('['))
        return std::nullopt;
    qsizetype close = text.indexOf(']', 1);
    if (close < 0)
        close = text.size();
    return fromCp1252(text.mid(1, close - 1).trimmed());
}

struct Entry
{
    QString key;
    QByteArray value;
};

// A key line holds "=" and is no comment; anything else is carried along
// but never matches a key.
std::optional<Entry> entry(const Line &line)
{
    const QByteArray text = line.text.trimmed();
    if (text.startsWith(';') || text.startsWith('['))
        return std::nullopt;
    const qsizetype equals = text.indexOf('=');
    if (equals < 0)
        return std::nullopt;
    return Entry{fromCp1252(text.left(equals).trimmed()), text.mid(equals + 1).trimmed()};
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
    if (line.text.endsWith('\r'))
        line.text.chop(1);
    line.ending = kLineEnd;
}

qsizetype appendSection(Lines &lines, const QString &name)
{
    if (!lines.isEmpty())
        ensureLineEnd(lines, lines.size() - 1);
    lines.append({'[' + toCp1252(name) + ']', kLineEnd});
    return lines.size() - 1;
}

QByteArray stripQuotes(const QByteArray &value)
{
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'')
        && value.back() == value.front())
        return value.mid(1, value.size() - 2);
    return value;
}

std::optional<QByteArray> readFile(const QString &path)
{
    if (QFileInfo(path).isDir())
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

// The file as it stands before a write; nullopt when it must not be written.
struct Original
{
    Lines lines;
    bool isNew = false;
};

std::optional<Original> loadForWrite(const QString &path)
{
    if (path.isEmpty())
        return std::nullopt;
    const QFileInfo info(path);
    if (!info.exists())
        return Original{{}, true};
    if (!info.isFile() || !info.isWritable())
        return std::nullopt;
    const std::optional<QByteArray> bytes = readFile(path);
    if (!bytes)
        return std::nullopt; // rewriting a file we cannot read would lose it
    return Original{splitLines(*bytes), false};
}

// Writes a temporary file beside path and renames it over path, so that a
// failure anywhere leaves the old file whole. QSaveFile never falls back to
// writing in place unless asked to, and copies the permissions of an existing
// file; a new one is made private to its owner. Unbuffered, because a short
// write (disk full) in the buffered flush is not seen by commit(), which then
// renames a cut-off file into place; here the count tells us.
void replaceFile(const QString &path, const Lines &lines, bool isNew)
{
    const QByteArray bytes = joinLines(lines);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return;
    if (isNew && !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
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
QList<QByteArray> sectionEntries(const QString &data)
{
    QList<QByteArray> entries;
    for (const QString &item : data.split(QChar(u'\0'))) {
        if (item.isEmpty())
            break;
        entries.append(toCp1252(item));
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
    const Lines lines = splitLines(*bytes);
    const qsizetype header = findSection(lines, asStored(section));
    if (header < 0)
        return {};
    const qsizetype index = findKey(lines, header, sectionEnd(lines, header), asStored(key));
    if (index < 0)
        return {};
    const QByteArray value = stripQuotes(entry(lines.at(index))->value);
    return fromCp1252(value.left(kMaxValueLength));
}

void WriteIniValue(const QString &path, const QString &section, const QString &key,
                   const QString &value)
{
    std::optional<Original> original = loadForWrite(path);
    if (!original)
        return;
    Lines &lines = original->lines;

    qsizetype header = findSection(lines, asStored(section));
    if (header < 0)
        header = appendSection(lines, section);
    const qsizetype end = sectionEnd(lines, header);
    const qsizetype existing = findKey(lines, header, end, asStored(key));
    if (existing >= 0) {
        // Keep the line's indent and its own spelling of the key.
        Line &line = lines[existing];
        QByteArray keyPart = line.text.left(line.text.indexOf('='));
        while (!keyPart.isEmpty() && QByteArray(" \t\v\f\r").contains(keyPart.back()))
            keyPart.chop(1);
        line.text = keyPart + '=' + toCp1252(value);
    } else {
        const qsizetype after = lastNonBlank(lines, header, end);
        ensureLineEnd(lines, after);
        lines.insert(after + 1, Line{toCp1252(key) + '=' + toCp1252(value), kLineEnd});
    }
    replaceFile(path, lines, original->isNew);
}

void WriteIniSection(const QString &path, const QString &section, const QString &data)
{
    std::optional<Original> original = loadForWrite(path);
    if (!original)
        return;
    Lines &lines = original->lines;

    qsizetype header = findSection(lines, asStored(section));
    if (header < 0)
        header = appendSection(lines, section);
    const qsizetype last = lastNonBlank(lines, header, sectionEnd(lines, header));
    lines.remove(header + 1, last - header);

    const QList<QByteArray> entries = sectionEntries(data);
    if (!entries.isEmpty())
        ensureLineEnd(lines, header);
    for (qsizetype i = 0; i < entries.size(); ++i)
        lines.insert(header + 1 + i, Line{entries.at(i), kLineEnd});
    replaceFile(path, lines, original->isNew);
}
