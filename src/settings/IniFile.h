#pragma once

#include <QString>

// The settings file and the location profiles are INI files kept the way the
// Windows profile-string services keep them, so a file moves between the two
// platforms unchanged: Windows-1252 bytes, CR LF line ends, section and key
// names matched without regard to case, the first of two same-named sections
// (or keys) used. Hand-edited files are read leniently: LF-only line ends,
// blanks around names and values, quoted values, ';' comment lines. A file
// that opens with the UTF-16LE byte-order mark is read and written as UTF-16LE.
// Requested section and key names lose surrounding blanks and tabs first.
//
// None of the routines reports failure. A missing or unreadable file reads as
// empty and nothing is created by a read; an empty path reads empty and writes
// nothing. A write rewrites only the line it changes and replaces the file
// atomically; a write that cannot complete leaves the old file as it was.
// New files are readable and writable by their owner only; a missing folder is
// not created. An existing file that we may not write is left alone, as Windows
// leaves a read-only file alone. Also left alone: a file over 1 MiB (it also
// reads as empty), a symbolic link (never written through), a write whose
// section, key or value holds CR, LF or NUL (it could add lines of its own),
// and a write of the value the key already holds.

// The value of key in section, without its surrounding blanks or matching
// quotes, cut to its first 254 characters. Empty when the file, the section or
// the key is missing.
QString ReadIniValue(const QString &path, const QString &section, const QString &key);

// Sets key in section to value. A missing section is appended at the end of
// the file, a missing key after the last line of its section; an existing
// value is replaced in its own line.
void WriteIniValue(
    const QString &path, const QString &section, const QString &key, const QString &value);

// Replaces the body of section by data, Windows style: entries "key=value",
// each ended by '\0', the list optionally ended by a second '\0'. Empty data
// leaves the header line of the section with nothing under it. A missing
// section is appended at the end of the file.
void WriteIniSection(const QString &path, const QString &section, const QString &data);
