#include "settings/PasswordScrambler.h"

#include "core/Cp1252.h"

#include <QList>
#include <QStringList>
#include <algorithm>

namespace {

constexpr int kLowestShift = 1;
constexpr int kHighestShift = 9;

// Blanks that a settings file read trims from the end of a value.
bool isTrailingBlank(int code)
{
    return code == ' ' || code == '\t' || code == '\v' || code == '\f' || code == '\r';
}

// Whether the stored form with this shift survives a settings file line: every
// code stays within the code page, no code ends the line, and the last one is
// not a blank that the read would trim.
bool shiftFits(const QList<int> &codes, int shift)
{
    for (const int code : codes) {
        const int shifted = code + shift;
        if (shifted > 255 || shifted == '\n' || shifted == '\r')
            return false;
    }
    return codes.isEmpty() || !isTrailingBlank(codes.back() + shift);
}

QList<int> fittingShifts(const QList<int> &codes)
{
    QList<int> shifts;
    for (int shift = kLowestShift; shift <= kHighestShift; ++shift) {
        if (shiftFits(codes, shift))
            shifts.append(shift);
    }
    return shifts;
}

// The code page codes of password, or nullopt when a character has none.
std::optional<QList<int>> codesOf(const QString &password)
{
    QList<int> codes;
    codes.reserve(password.size());
    for (const QChar c : password) {
        const int code = cp1252Code(c);
        if (code < 0)
            return std::nullopt;
        codes.append(code);
    }
    return codes;
}

QString describe(char32_t codePoint)
{
    if (codePoint < 0x20 || codePoint == 0x7F)
        return QStringLiteral("(code %1)").arg(static_cast<uint>(codePoint));
    return QString::fromUcs4(&codePoint, 1);
}

} // namespace

std::optional<QString> ScramblePassword(const QString &password, RandomSource &random)
{
    if (password.size() > kMaxStoredPasswordLength)
        return std::nullopt;
    const std::optional<QList<int>> codes = codesOf(password);
    if (!codes)
        return std::nullopt;
    const QList<int> shifts = fittingShifts(*codes);
    if (shifts.isEmpty())
        return std::nullopt;

    const int pick = std::clamp(
        random.below(static_cast<int>(shifts.size())), 0, static_cast<int>(shifts.size()) - 1);
    const int shift = shifts.at(pick);
    QString stored(QChar(static_cast<char16_t>(u'0' + shift)));
    for (const int code : *codes)
        stored.append(cp1252Char(static_cast<unsigned char>(code + shift)));
    return stored;
}

QString UnscramblePassword(const QString &stored)
{
    if (stored.size() < 2)
        return {};
    const QChar first = stored.front();
    if (first < u'0' || first > u'9')
        return {};
    const int shift = first.unicode() - u'0';

    QString password;
    for (qsizetype i = 1; i < stored.size(); ++i) {
        const int code = cp1252Code(stored.at(i)); // -1 outside the code page
        if (code < shift)
            continue;
        password.append(cp1252Char(static_cast<unsigned char>(code - shift)));
    }
    return password;
}

QString PasswordRefusalMessage(const QString &password)
{
    QStringList offending;
    for (const char32_t codePoint : password.toUcs4()) {
        const bool single = codePoint <= 0xFFFF;
        const int code = single ? cp1252Code(QChar(static_cast<char16_t>(codePoint))) : -1;
        // No shift lifts the last code of the page; other characters have no code.
        if (code < 0 || code == 255) {
            const QString shown = describe(codePoint);
            if (!offending.contains(shown))
                offending.append(shown);
        }
    }
    if (offending.isEmpty() && password.size() > kMaxStoredPasswordLength) {
        return QStringLiteral("Het wachtwoord is te lang: er kunnen ten hoogste %1 tekens "
                              "worden opgeslagen.")
            .arg(kMaxStoredPasswordLength);
    }
    const std::optional<QList<int>> codes = codesOf(password);
    if (offending.isEmpty() && codes && fittingShifts(*codes).isEmpty()) {
        // Only control characters can crowd out every shift.
        for (const QChar c : password) {
            if (c.unicode() < 0x20 && !offending.contains(describe(c.unicode())))
                offending.append(describe(c.unicode()));
        }
    }
    if (offending.isEmpty())
        return {};
    if (offending.size() == 1) {
        return QStringLiteral("Het wachtwoord bevat een teken dat niet kan worden opgeslagen: ")
            + offending.front();
    }
    return QStringLiteral("Het wachtwoord bevat tekens die niet kunnen worden opgeslagen: ")
        + offending.join(QStringLiteral(", "));
}

MaskedSecret UnscrambledPassword(const QString &stored)
{
    QString clear = UnscramblePassword(stored);
    MaskedSecret secret(clear);
    WipeSecret(clear);
    return secret;
}
