// The program's own texts against docs/words.md: no retired word anywhere,
// and no English reason from libssh, the C library or Qt outside debug mode.

#include "core/ReasonText.h"
#include "takeover/TakeoverFlow.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

// The project's root is two levels above the fixtures directory. The macro has to expand to a
// string literal, since the "/../.." is joined to it at compile time; cleanPath then removes the
// ".." parts from the text of the path.
QString sourceRoot()
{
    return QDir::cleanPath(QStringLiteral(KOVRA_FIXTURES_DIR "/../.."));
}

// The string literals of a C++ source, comments and raw strings (patterns)
// skipped; literals that follow each other are one text, as the compiler
// joins them.
QStringList literals(const QString &source)
{
    QStringList texts;
    QString current;
    bool joining = false;
    const qsizetype n = source.size();
    qsizetype i = 0;
    // Gives a null character beyond the end, so looking one character ahead needs no length check
    // of its own.
    const auto at = [&](qsizetype k) { return k < n ? source.at(k) : QChar(); };
    while (i < n) {
        const QChar c = source.at(i);
        // Comments are tested before quotes, or a quotation mark inside a comment would open a
        // text. The line break is left for the main loop to pass over.
        if (c == u'/' && at(i + 1) == u'/') {
            while (i < n && source.at(i) != u'\n')
                ++i;
            continue;
        }
        if (c == u'/' && at(i + 1) == u'*') {
            const qsizetype end = source.indexOf(QStringLiteral("*/"), i + 2);
            // A comment without an end takes the rest of the source with it; otherwise scanning
            // goes on after the two closing characters.
            i = end < 0 ? n : end + 2;
            continue;
        }
        if (c == u'R' && at(i + 1) == u'"') {
            const qsizetype open = source.indexOf(u'(', i + 2);
            // Rebuilds the closing sequence from the delimiter between the quote and the bracket:
            // R"x( is closed by )x", and R"( by )". Searching for the whole sequence keeps a quote
            // inside the raw string from ending it.
            const QString close = u')' + source.mid(i + 2, open - i - 2) + u'"';
            const qsizetype end = source.indexOf(close, open);
            i = end < 0 ? n : end + close.size();
            continue;
        }
        // A character literal is skipped because '"' would otherwise open a text. The look at the
        // character before keeps the digit separator of a number such as 1'000 from being taken
        // for an opening quote.
        if (c == u'\'' && !at(i - 1).isLetterOrNumber()) {
            ++i;
            while (i < n && source.at(i) != u'\'')
                i += source.at(i) == u'\\' ? 2 : 1;
            ++i;
            continue;
        }
        // When the previous literal was followed by this one, the text collected so far is kept
        // and this piece is added to it; otherwise a new text begins.
        if (c == u'"') {
            if (!joining)
                current.clear();
            ++i;
            while (i < n && source.at(i) != u'"') {
                if (source.at(i) == u'\\' && i + 1 < n) {
                    const QChar e = source.at(i + 1);
                    current += e == u'n' ? QChar(u'\n') : e == u'r' ? QChar(u'\r') : e;
                    i += 2;
                } else {
                    current += source.at(i++);
                }
            }
            ++i;
            // Another literal after nothing but blanks continues this text.
            qsizetype k = i;
            while (k < n && source.at(k).isSpace())
                ++k;
            // Only blanks may stand between two pieces of one text; a comma, a bracket or a
            // comment ends it. When joining, the position moves straight to the next opening quote
            // and the text is added to the list after its last piece.
            joining = at(k) == u'"';
            if (!joining)
                texts.append(current);
            i = joining ? k : i;
            continue;
        }
        ++i;
    }
    return texts;
}

// The name is what a failing test prints, so it states the word to use; the pattern finds the form
// that is no longer allowed.
struct Retired {
    const char *name;
    const char *pattern;
};

// The forms docs/words.md retires, each with the word that replaces it.
const Retired kRetired[] = {
    { "'Kovra', not 'het programma'", R"(\b[Hh]et programma\b(?! voor het externe bureaublad))" },
    { "'Kovra', not 'de afstandsbediening'", R"(\b[Dd]e afstandsbediening\b)" },
    { "'Kovra' in a sentence, the full name as a title only",
        R"(KOVRA Afstandsbediening(?!$| \((?:Opties|Geavanceerd)\)$))" },
    { "'de schoolserver', not 'de server'", R"(\b[Dd]e server\b)" },
    { "'de schoolserver', not 'de SSH-server'", R"(SSH-server)" },
    { "'de school' for the site", R"(vestiging|schoollocatie)" },
    { "'het externe bureaublad' or 'deze computer'", R"((?<!extern )(?<!externe )\bbureaublad\b)" },
    { "'locatie', not 'profiel'", R"(\b[Pp]rofiel)" },
    { "'opnieuw geïnstalleerd'", R"(opnieuw ingericht)" },
    { "'Verificatie op netwerkniveau'", R"(aanmelding op netwerkniveau|beveiligde aanmelding)" },
    { "a button named in a sentence is quoted",
        R"((?<=[a-z,] )(?:Opties|Verversen|Overnemen|Verbinden|Opslaan)\b(?!'))" },
};

// Texts of the windows kept word for word, retired form and all.
const QStringList kKeptAsTheyAre = {
    QStringLiteral(
        "U dient een profiel te kiezen of een serveradres op te geven voor u op Verbinden klikt."),
    QStringLiteral("Er zijn geen gegevens ontvangen van de server binnen de gestelde tijd."),
    QStringLiteral("Weet u zeker dat u het profiel "),
    QStringLiteral("U dient in ieder geval een profielnaam en een serveradres in te vullen."),
    QStringLiteral("Wilt u dit profiel overschrijven?"),
    QStringLiteral("Er kan geen beveiligde verbinding met de server worden gemaakt."),
    QStringLiteral("Maar niet alle benodigde bestanden zijn aanwezig op de server."),
    QStringLiteral("off,De afstandsbediening op deze vestiging is uitgeschakeld."),
    QStringLiteral(
        "Wellicht wordt de afstandsbediening geblokkeerd wordt door de windows firewall."),
    QStringLiteral("Tunnel naar de server NIET beschikbaar."),
    QStringLiteral("Dit kan worden veroorzaakt door een incorrect serveradres of doordat de server "
                   "niet bereikbaar is."),
    QStringLiteral("Er is een nieuwe versie van de afstandsbediening beschikbaar."),
};

// A file that can't be opened gives an empty string, so it adds no literals instead of stopping
// the test.
QString readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// Every text the program can show, with where it is written.
std::vector<std::pair<QString, QString>> catalogue()
{
    // Each pair holds the path relative to the root first and the text second; the path serves the
    // failure message.
    std::vector<std::pair<QString, QString>> texts;
    const QString root = sourceRoot();
    // Headers are read as well as sources, in all subdirectories. The packaging directory further
    // down is read at its top level only.
    QDirIterator sources(root + QStringLiteral("/src"),
        { QStringLiteral("*.cpp"), QStringLiteral("*.h") }, QDir::Files,
        QDirIterator::Subdirectories);
    while (sources.hasNext()) {
        const QString path = sources.next();
        for (const QString &text : literals(readAll(path)))
            texts.emplace_back(QDir(root).relativeFilePath(path), text);
    }
    // The manual page, the menu entry and AppStream: their whole text.
    QDirIterator packaging(root + QStringLiteral("/packaging"), QDir::Files);
    while (packaging.hasNext()) {
        const QString path = packaging.next();
        // These files are not C++, so the whole file counts as one text. An exception is compared
        // with a whole text, so a kept sentence somewhere inside such a file doesn't exempt it.
        texts.emplace_back(QDir(root).relativeFilePath(path), readAll(path));
    }
    return texts;
}

} // namespace

TEST(Words, TheLiteralsOfASourceAreFoundJoinedAndOutsideComments)
{
    // Holds one case of each thing to be skipped, with a quotation mark inside it: both kinds of
    // comment, a raw string and a character literal. What remains is a text in two pieces over two
    // lines and one with escaped quotes, so exactly two texts are expected.
    const QString source = QStringLiteral("// \"de server\" in a comment\n"
                                          "/* \"het programma\" */\n"
                                          "auto a = QStringLiteral(\"Eerste \"\n"
                                          "    \"regel\\r\\n\");\n"
                                          "auto b = R\"(de \"server\")\";\n"
                                          "char q = '\"';\n"
                                          "auto c = \"tweede \\\"tekst\\\"\";\n");
    EXPECT_EQ(literals(source),
        (QStringList { QStringLiteral("Eerste regel\r\n"), QStringLiteral("tweede \"tekst\"") }));
}

TEST(Words, NoRetiredFormInTheProgramsTexts)
{
    const auto texts = catalogue();
    // With a wrong root the catalogue would be empty and the search for retired forms would pass
    // without having looked at anything.
    ASSERT_GT(texts.size(), 500u) << "the sources were not found under "
                                  << sourceRoot().toStdString();
    // The table itself must see what it looks for.
    for (const auto &[sample, caught] :
        { std::pair { "Controleer het wachtwoord bij Opties.", true },
            std::pair { "Het programma geeft uw wachtwoord", true },
            std::pair { "de sleutelbos van het bureaublad", true },
            std::pair { "Kies 'Verversen' en open het externe bureaublad.", false },
            std::pair { "Het programma voor het externe bureaublad ontbreekt.", false } }) {
        // A sample counts as caught when at least one pattern matches. "Opties" is caught because
        // it follows a small letter and a space without quotes; 'Verversen' passes because the
        // quote stands in between. "Het programma voor het externe bureaublad" passes by the
        // lookahead of one pattern and the lookbehind of another.
        bool hit = false;
        for (const Retired &retired : kRetired)
            hit = hit
                || QRegularExpression(QString::fromUtf8(retired.pattern))
                       .match(QLatin1String(sample))
                       .hasMatch();
        EXPECT_EQ(hit, caught) << sample;
    }
    QStringList keptSeen;
    for (const auto &[where, text] : texts) {
        // The text must equal the exception entirely. A kept text that is reworded, even by one
        // letter, is held against the patterns like the others, and its old entry is then reported
        // below as not seen.
        if (kKeptAsTheyAre.contains(text)) {
            keptSeen.append(text);
            continue;
        }
        for (const Retired &retired : kRetired) {
            // A mismatch is reported without stopping, so one run lists all places and all
            // patterns that hit.
            const QRegularExpressionMatch match
                = QRegularExpression(QString::fromUtf8(retired.pattern)).match(text);
            EXPECT_FALSE(match.hasMatch()) << where.toStdString() << ": " << retired.name << ": \""
                                           << text.toStdString() << "\"";
        }
    }
    // Each exception still stands for a text of the program: none is a blank cheque.
    for (const QString &kept : kKeptAsTheyAre)
        EXPECT_TRUE(keptSeen.contains(kept)) << kept.toStdString();
}

// The reasons libssh, the C library and Qt give, as the tunnel and the
// process start hand them on: a known one becomes Dutch, none is shown in
// English outside debug mode, and debug mode keeps each one whole.
TEST(Words, NoRawReasonOutsideDebugMode)
{
    struct Row {
        const char *raw;
        const char *cause; // the Dutch cause, or empty when it is not known
    };
    // Most rows have the form in which a reason arrives, a Dutch sentence with the English one
    // behind a colon; some are bare English. Different reasons may share a cause, as both failed
    // name look-ups do. The last row stands for a reason the program has no Dutch for.
    const Row rows[] = {
        { "De SSH-verbinding met school.test is verbroken: Socket error: Connection reset by peer",
            "de verbinding werd onderbroken" },
        { "Kan geen verbinding maken met de schoolserver school.test: Timeout connecting to "
          "school.test",
            "er kwam niet op tijd antwoord" },
        { "Kan geen verbinding maken met de schoolserver school.test: Connection refused",
            "de verbinding werd geweigerd" },
        { "Kan de naam school.test niet opzoeken: Name or service not known",
            "het adres van de schoolserver is niet te vinden" },
        { "Kan de naam school.test niet opzoeken: Temporary failure in name resolution",
            "het adres van de schoolserver is niet te vinden" },
        { "Kan geen verbinding maken met de schoolserver school.test: Network is unreachable",
            "deze computer heeft geen verbinding met het netwerk" },
        { "No route to host", "deze computer heeft geen verbinding met het netwerk" },
        { "Aanmelden bij de schoolserver school.test is mislukt: Access denied. Authentication "
          "that can continue: publickey,password",
            "de schoolserver weigerde het wachtwoord" },
        { "Process failed to start: No such file or directory",
            "een bestand of programma ontbreekt" },
        { "execve: Permission denied", "er is geen toestemming" },
        { "Cannot allocate memory", "er is te weinig geheugen vrij" },
        { "Process crashed", "het gestarte programma is vastgelopen" },
        { "Kan niet luisteren op 127.0.0.1:40000: Address already in use",
            "de poort is al in gebruik" },
        { "Unexpected packet type 94 in state 3", "" },
    };
    using Text = QString (*)(const QString &, bool);
    // Both functions take the reason and the debug switch, so every row is put through each of
    // them with the same checks.
    const std::pair<const char *, Text> producers[] = {
        { "the box after the restarts give up", &TakeoverFlow::schoolGoneText },
        { "the client that could not start", &TakeoverFlow::clientNotStartedText },
    };
    for (const Row &row : rows) {
        const QString raw = QString::fromUtf8(row.raw);
        // The English part: what follows the last ": " of a Dutch sentence, or all of it.
        const QString english = raw.mid(raw.lastIndexOf(QStringLiteral(": ")) + 1).trimmed();
        EXPECT_EQ(DutchReason(raw), QString::fromUtf8(row.cause)) << row.raw;
        for (const auto &[what, text] : producers) {
            const QString plain = text(raw, false);
            const QString debug = text(raw, true);
            EXPECT_FALSE(plain.contains(english)) << what << ": " << plain.toStdString();
            // A known cause has to appear on a line of its own, closed by a full stop. For an
            // unknown one the line is left out entirely, so the user doesn't see an "Oorzaak" with
            // nothing behind it.
            if (*row.cause)
                EXPECT_TRUE(plain.contains(
                    QStringLiteral("\r\nOorzaak: ") + QString::fromUtf8(row.cause) + u'.'))
                    << what << ": " << plain.toStdString();
            else
                EXPECT_FALSE(plain.contains(QLatin1String("Oorzaak"))) << what;
            // Debug mode must contain the reason unshortened, including the Dutch sentence in
            // front.
            EXPECT_TRUE(debug.contains(raw)) << what << ": " << debug.toStdString();
            // Both say what to do.
            EXPECT_TRUE(plain.contains(QLatin1String("Probeer het opnieuw"))
                || plain.contains(QLatin1String("'Verversen'")))
                << what;
        }
    }
    // No reason gives no lines at all, even in debug mode.
    EXPECT_EQ(ReasonLines(QString(), true), QString());
}
