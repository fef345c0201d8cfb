#include "settings/ProfileName.h"

#include <QFile>

namespace {

// The longest file name, in bytes, on the file systems we run on.
constexpr qsizetype kMaxFileNameBytes = 255;

bool onlyDots(const QString &name)
{
    if (name.isEmpty())
        return false;
    for (const QChar c : name) {
        if (c != QLatin1Char('.'))
            return false;
    }
    return true;
}

bool hasControlCharacter(const QString &name)
{
    for (const QChar c : name) {
        if (c.category() == QChar::Other_Control)
            return true;
    }
    return false;
}

} // namespace

QString ProfileNameProblem(const QString &name)
{
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\'))
        || name.contains(QLatin1Char(':'))) {
        return QStringLiteral("De naam van een locatie mag geen \"/\", \"\\\" of \":\" bevatten. "
                              "Kies een andere naam.");
    }
    if (onlyDots(name))
        return QStringLiteral(
            "De naam van een locatie mag niet alleen uit punten bestaan. Kies een andere "
            "naam.");
    if (hasControlCharacter(name)) {
        return QStringLiteral("De naam van de locatie bevat een onzichtbaar teken. "
                              "Typ de naam opnieuw, zonder dat teken.");
    }
    if (QFile::encodeName(name + QStringLiteral(".ini")).size() > kMaxFileNameBytes) {
        // The limit is in bytes of the file name: a letter with an accent takes two.
        return QStringLiteral(
            "De naam van de locatie is te lang: ten hoogste %1 tekens (een letter met "
            "een accent telt voor twee). Kies een kortere naam.")
            .arg(kMaxFileNameBytes - 4);
    }
    return {};
}
