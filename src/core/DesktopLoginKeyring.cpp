#include "core/DesktopLoginKeyring.h"

#include "core/Waiter.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QObject>
#include <memory>
#include <qt6keychain/keychain.h>

namespace {

constexpr int kPollMs = 20;
// A location's list: far more logins than anyone has, and no more.
constexpr int kMaxIndexEntries = 1000;
constexpr qsizetype kMaxIndexChars = 256 * 1024;
const QChar kSeparator = QLatin1Char('/');
const QString kBus = QStringLiteral("org.freedesktop.DBus");
const QString kBusPath = QStringLiteral("/org/freedesktop/DBus");
const QString kSecrets = QStringLiteral("org.freedesktop.secrets");

} // namespace

struct DesktopLoginKeyring::Answer {
    bool answered = false;
    QKeychain::Error error = QKeychain::OtherError;
    QString text;

    // Whether the keyring did it; deleting what is not there is done as well.
    bool done(bool missingIsFine = false) const
    {
        return answered
            && (error == QKeychain::NoError
                || (missingIsFine && error == QKeychain::EntryNotFound));
    }
};

Problem DesktopLoginKeyring::unavailable(const Answer &answer)
{
    const auto why = [](const QString &text) { return Problem { ProblemKind::Unavailable, text }; };
    if (!answer.answered)
        return why(noAnswerText());
    switch (answer.error) {
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
        return why(noKeyringText());
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser:
        return why(lockedText());
    default:
        // QtKeychain names a keyring missing from the bus an error like any other.
        return why(secretServiceMissing() ? noKeyringText() : failedText());
    }
}

namespace {

// The clear text of an answer, masked, and wiped where it was.
MaskedSecret maskedText(QString &text)
{
    MaskedSecret secret(text);
    WipeSecret(text);
    return secret;
}

} // namespace

// The windows go on meanwhile; false when the limit came first.
bool DesktopLoginKeyring::waitFor(const std::function<bool()> &done)
{
    const qint64 deadline = m_waiter.nowMs() + m_limitMs;
    while (!done() && m_waiter.nowMs() < deadline)
        m_waiter.sleepFor(kPollMs);
    return done();
}

// Asked of the bus itself, without waiting longer than for the keyring.
std::optional<QList<QVariant>> DesktopLoginKeyring::askBus(const QDBusMessage &question)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return std::nullopt;
    QDBusPendingCall pending = bus.asyncCall(question, m_limitMs);
    if (!waitFor([&pending] { return pending.isFinished(); }) || pending.isError())
        return std::nullopt;
    return pending.reply().arguments();
}

bool DesktopLoginKeyring::secretServiceMissing()
{
    if (!QDBusConnection::sessionBus().isConnected())
        return true;
    QDBusMessage owner
        = QDBusMessage::createMethodCall(kBus, kBusPath, kBus, QStringLiteral("NameHasOwner"));
    owner << kSecrets;
    const std::optional<QList<QVariant>> owned = askBus(owner);
    if (!owned || owned->value(0).toBool())
        return false;
    const std::optional<QList<QVariant>> startable = askBus(QDBusMessage::createMethodCall(
        kBus, kBusPath, kBus, QStringLiteral("ListActivatableNames")));
    return startable && !startable->value(0).toStringList().contains(kSecrets);
}

// The Secret Service finds nothing in a locked keyring and asks no one to
// open it; the keyring a login would go to says itself whether it is locked.
bool DesktopLoginKeyring::defaultKeyringLocked()
{
    QDBusMessage alias
        = QDBusMessage::createMethodCall(kSecrets, QStringLiteral("/org/freedesktop/secrets"),
            QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("ReadAlias"));
    alias << QStringLiteral("default");
    const std::optional<QList<QVariant>> collection = askBus(alias);
    if (!collection)
        return false;
    const QString path = collection->value(0).value<QDBusObjectPath>().path();
    if (path.isEmpty() || path == QLatin1String("/"))
        return false;
    QDBusMessage locked = QDBusMessage::createMethodCall(
        kSecrets, path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    locked << QStringLiteral("org.freedesktop.Secret.Collection") << QStringLiteral("Locked");
    const std::optional<QList<QVariant>> answer = askBus(locked);
    return answer && answer->value(0).value<QDBusVariant>().variant().toBool();
}

DesktopLoginKeyring::DesktopLoginKeyring(Waiter &waiter, int limitMs, QString service)
    : m_waiter(waiter)
    , m_limitMs(limitMs)
    , m_service(std::move(service))
{
}

// The job ends itself when the keyring answers, also after the wait gave up;
// the answer then goes nowhere.
DesktopLoginKeyring::Answer DesktopLoginKeyring::run(QKeychain::Job &job)
{
    auto answer = std::make_shared<Answer>();
    QObject context;
    QObject::connect(&job, &QKeychain::Job::finished, &context, [answer](QKeychain::Job *done) {
        answer->answered = true;
        answer->error = done->error();
        if (auto *read = qobject_cast<QKeychain::ReadPasswordJob *>(done))
            answer->text = read->textData();
    });
    // Never the plain settings file QtKeychain offers where no keyring is.
    job.setInsecureFallback(false);
    job.setAutoDelete(true);
    job.start();
    waitFor([&answer] { return answer->answered; });
    return std::move(*answer);
}

DesktopLoginKeyring::Answer DesktopLoginKeyring::readEntry(const QString &entry)
{
    auto *job = new QKeychain::ReadPasswordJob(m_service);
    job->setKey(entry);
    return run(*job);
}

DesktopLoginKeyring::Answer DesktopLoginKeyring::writeEntry(
    const QString &entry, const QString &text)
{
    auto *job = new QKeychain::WritePasswordJob(m_service);
    job->setKey(entry);
    job->setTextData(text);
    return run(*job);
}

DesktopLoginKeyring::Answer DesktopLoginKeyring::writeSecret(
    const QString &entry, const MaskedSecret &password)
{
    QString clear = password.reveal();
    Answer answer = writeEntry(entry, clear);
    WipeSecret(clear);
    return answer;
}

DesktopLoginKeyring::Answer DesktopLoginKeyring::deleteEntry(const QString &entry)
{
    auto *job = new QKeychain::DeletePasswordJob(m_service);
    job->setKey(entry);
    return run(*job);
}

Result<QStringList> DesktopLoginKeyring::readIndex(const QString &location)
{
    const Answer answer = readEntry(location);
    if (answer.answered && answer.error == QKeychain::EntryNotFound)
        return QStringList();
    if (!answer.done())
        return unavailable(answer);
    // Anyone with the keyring open can change the list: only this location's
    // keys count, and only so many.
    QStringList entries;
    const QString prefix = location + kSeparator;
    for (const QString &line : answer.text.left(kMaxIndexChars).split(QLatin1Char('\n'))) {
        if (line.startsWith(prefix) && !entries.contains(line))
            entries.append(line);
        if (entries.size() >= kMaxIndexEntries)
            break;
    }
    return entries;
}

Result<MaskedSecret> DesktopLoginKeyring::read(const LoginKey &key)
{
    Answer answer = readEntry(KeyringEntryName(key));
    if (answer.done())
        return maskedText(answer.text);
    if (answer.answered && answer.error == QKeychain::EntryNotFound) {
        if (defaultKeyringLocked())
            return Problem { ProblemKind::Unavailable, lockedText() };
        return readOlder(key);
    }
    return unavailable(answer);
}

// A login an earlier version kept without its school: the first school that
// asks for it has it from now on, under the new name.
Result<MaskedSecret> DesktopLoginKeyring::readOlder(const LoginKey &key)
{
    Answer older = readEntry(OlderKeyringEntryName(key));
    if (!older.done())
        return Problem { ProblemKind::Missing, {} };
    const MaskedSecret password = maskedText(older.text);
    if (store(key, password))
        forgetOlder(key);
    return password;
}

bool DesktopLoginKeyring::forgetOlder(const LoginKey &key)
{
    const QString entry = OlderKeyringEntryName(key);
    const QString location = key.location.toLower();
    if (!deleteEntry(entry).done(true))
        return false;
    Result<QStringList> entries = readIndex(location);
    if (!entries || !entries.value().removeAll(entry))
        return entries.ok();
    return (entries.value().isEmpty()
            ? deleteEntry(location)
            : writeEntry(location, entries.value().join(QLatin1Char('\n'))))
        .done(true);
}

Done DesktopLoginKeyring::store(const LoginKey &key, const MaskedSecret &password)
{
    // Listed first, so no login is ever kept that deleting its location would miss.
    Result<QStringList> entries = readIndex(key.location);
    if (!entries)
        return entries.problem();
    const QString entry = KeyringEntryName(key);
    if (!entries.value().contains(entry)) {
        entries.value().append(entry);
        const Answer listed = writeEntry(key.location, entries.value().join(QLatin1Char('\n')));
        if (!listed.done())
            return unavailable(listed);
    }
    const Answer stored = writeSecret(entry, password);
    if (!stored.done())
        return unavailable(stored);
    return {};
}

Done DesktopLoginKeyring::forget(const LoginKey &key)
{
    // Nor may the older name bring it back.
    forgetOlder(key);
    const QString entry = KeyringEntryName(key);
    const Answer removed = deleteEntry(entry);
    if (!removed.done(true))
        return unavailable(removed);
    Result<QStringList> entries = readIndex(key.location);
    if (!entries)
        return entries.problem();
    if (!entries.value().removeAll(entry))
        return {};
    const Answer listed = entries.value().isEmpty()
        ? deleteEntry(key.location)
        : writeEntry(key.location, entries.value().join(QLatin1Char('\n')));
    if (!listed.done(true))
        return unavailable(listed);
    return {};
}

Done DesktopLoginKeyring::forgetLocation(const QString &location)
{
    // A name with the separator could reach into another location's keys.
    if (location.isEmpty() || location.contains(kSeparator))
        return {};
    const Result<QStringList> entries = readIndex(location);
    if (!entries)
        return entries.problem();
    for (const QString &entry : *entries) {
        const Answer removed = deleteEntry(entry);
        if (!removed.done(true))
            return unavailable(removed);
    }
    const Answer listed = deleteEntry(location);
    if (!listed.done(true))
        return unavailable(listed);
    // What earlier versions kept for it, under the name in lower case; a
    // location of that very name keeps its own logins.
    if (location != location.toLower()) {
        const QString older = location.toLower();
        const Result<QStringList> olderEntries = readIndex(older);
        if (!olderEntries)
            return olderEntries.problem();
        QStringList kept;
        for (const QString &entry : *olderEntries) {
            if (entry.count(QLatin1Char('/')) != 2) {
                kept.append(entry);
                continue;
            }
            const Answer removed = deleteEntry(entry);
            if (!removed.done(true))
                return unavailable(removed);
        }
        if (kept.size() != olderEntries->size()) {
            const Answer rewritten = kept.isEmpty()
                ? deleteEntry(older)
                : writeEntry(older, kept.join(QLatin1Char('\n')));
            if (!rewritten.done(true))
                return unavailable(rewritten);
        }
    }
    return {};
}
