// The settings file reader and writer: whatever a file holds, a write of an
// ordinary value followed by a read of the same key gives the value back, and
// the other keys of the file keep their values.
#include "settings/IniFile.h"

#include <QDir>
#include <QFile>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

namespace {

void fail(int line, const QString &section, const QString &key, const QString &value)
{
    std::fprintf(stderr, "ini.cpp:%d failed: section [%s] key [%s] value [%s]\n", line,
        section.toUtf8().constData(), key.toUtf8().constData(), value.toUtf8().constData());
    std::abort();
}

// Names and values from a small alphabet that still holds every character the
// format treats specially.
QString textFrom(FuzzedDataProvider &input, size_t maxLength)
{
    static const char alphabet[] = "aZ0 \t=[];\"'\r\n\xe9";
    const std::string raw = input.ConsumeRandomLengthString(maxLength);
    QString text;
    for (const char c : raw) {
        const char picked = alphabet[static_cast<unsigned char>(c) % (sizeof alphabet - 1)];
        text.append(QChar(static_cast<char16_t>(static_cast<unsigned char>(picked))));
    }
    return text;
}

bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

// A name that the format can hold and find again once trimmed.
bool plainName(const QString &name, bool isKey)
{
    const QString t = name.trimmed();
    if (t.isEmpty() || name.contains(QLatin1Char('\r')) || name.contains(QLatin1Char('\n')))
        return false;
    if (isKey)
        return !t.contains(QLatin1Char('=')) && !t.startsWith(QLatin1Char(';'))
            && !t.startsWith(QLatin1Char('['));
    return !t.contains(QLatin1Char(']'));
}

// A value that reads back as written: no line breaks, no blanks at the ends
// (the reader trims them), not wrapped in quotes, within the read buffer.
bool plainValue(const QString &value)
{
    if (value.contains(QLatin1Char('\r')) || value.contains(QLatin1Char('\n'))
        || value.size() > 254)
        return false;
    if (!value.isEmpty()
        && (isBlank(value.front()) || isBlank(value.back()) || value.front().unicode() < 0x20
            || value.back().unicode() < 0x20))
        return false;
    return !(value.size() >= 2
        && (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\''))
        && value.back() == value.front());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QString path = [] {
        const QString dir
            = QDir::tempPath() + QStringLiteral("/kovra-fuzz-ini-") + QString::number(::getpid());
        QDir().mkpath(dir);
        static const QString folder = dir;
        std::atexit([] { QDir(folder).removeRecursively(); });
        return dir + QStringLiteral("/settings.ini");
    }();

    FuzzedDataProvider input(data, size);
    const QString section = textFrom(input, 12);
    const QString key = textFrom(input, 12);
    const QString value = textFrom(input, 40);
    const QString otherSection = textFrom(input, 12);
    const QString otherKey = textFrom(input, 12);
    const std::string file = input.ConsumeRemainingBytesAsString();
    {
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        out.write(file.data(), static_cast<qint64>(file.size()));
    }

#define require(condition)                                                                         \
    if (!(condition))                                                                              \
    fail(__LINE__, section, key, value)
    const QString otherBefore = ReadIniValue(path, otherSection, otherKey);
    WriteIniValue(path, section, key, value);
    const QString after = ReadIniValue(path, section, key);
    const bool sameKey = otherSection.trimmed().compare(section.trimmed(), Qt::CaseInsensitive) == 0
        && otherKey.trimmed().compare(key.trimmed(), Qt::CaseInsensitive) == 0;
    if (plainName(section, false) && plainName(key, true) && plainValue(value)) {
        require(after == value);
        if (!sameKey && plainName(otherSection, false) && plainName(otherKey, true))
            require(ReadIniValue(path, otherSection, otherKey) == otherBefore);
    }
    // A write that is refused or changes nothing leaves the bytes alone.
    if (value.contains(QLatin1Char('\r')) || value.contains(QLatin1Char('\n'))) {
        QFile in(path);
        require(in.open(QIODevice::ReadOnly));
        require(in.readAll() == QByteArray(file.data(), static_cast<qsizetype>(file.size())));
    }

    WriteIniSection(path, otherSection, QString());
    if (plainName(otherSection, false) && plainName(otherKey, true))
        require(ReadIniValue(path, otherSection, otherKey).isEmpty());
    return 0;
}
