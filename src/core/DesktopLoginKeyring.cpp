#include "core/DesktopLoginKeyring.h"

#include "core/Waiter.h"

#include <QObject>
#include <memory>
#include <qt6keychain/keychain.h>

namespace {

constexpr int kPollMs = 20;
// A location's list: far more logins than anyone has, and no more.
constexpr int kMaxIndexEntries = 1000;
constexpr qsizetype kMaxIndexChars = 256 * 1024;
const QChar kSeparator = QLatin1Char('/');

QString entryOf(const LoginKey &key)
{
    return key.location + kSeparator + key.workstation + kSeparator + key.user;
}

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

    LoginKeyring::Result unavailable() const
    {
        if (!answered)
            return { Status::Unavailable, {}, noAnswerText() };
        switch (error) {
        case QKeychain::NoBackendAvailable:
        case QKeychain::NotImplemented:
            return { Status::Unavailable, {}, noKeyringText() };
        case QKeychain::AccessDenied:
        case QKeychain::AccessDeniedByUser:
            return { Status::Unavailable, {}, lockedText() };
        default:
            return { Status::Unavailable, {}, failedText() };
        }
    }
};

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
    const qint64 deadline = m_waiter.nowMs() + m_limitMs;
    while (!answer->answered && m_waiter.nowMs() < deadline)
        m_waiter.sleepFor(kPollMs);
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

DesktopLoginKeyring::Answer DesktopLoginKeyring::deleteEntry(const QString &entry)
{
    auto *job = new QKeychain::DeletePasswordJob(m_service);
    job->setKey(entry);
    return run(*job);
}

std::optional<QStringList> DesktopLoginKeyring::readIndex(const QString &location, Result &failure)
{
    const Answer answer = readEntry(location);
    if (answer.answered && answer.error == QKeychain::EntryNotFound)
        return QStringList();
    if (!answer.done()) {
        failure = answer.unavailable();
        return std::nullopt;
    }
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

LoginKeyring::Result DesktopLoginKeyring::read(const LoginKey &key)
{
    Answer answer = readEntry(entryOf(key));
    if (answer.done())
        return { Status::Done, answer.text, {} };
    if (answer.answered && answer.error == QKeychain::EntryNotFound)
        return { Status::NotFound, {}, {} };
    return answer.unavailable();
}

LoginKeyring::Result DesktopLoginKeyring::store(const LoginKey &key, const QString &password)
{
    // Listed first, so no login is ever kept that deleting its location would miss.
    Result failure;
    std::optional<QStringList> entries = readIndex(key.location, failure);
    if (!entries)
        return failure;
    const QString entry = entryOf(key);
    if (!entries->contains(entry)) {
        entries->append(entry);
        const Answer listed = writeEntry(key.location, entries->join(QLatin1Char('\n')));
        if (!listed.done())
            return listed.unavailable();
    }
    const Answer stored = writeEntry(entry, password);
    if (!stored.done())
        return stored.unavailable();
    return { Status::Done, {}, {} };
}

LoginKeyring::Result DesktopLoginKeyring::forget(const LoginKey &key)
{
    const QString entry = entryOf(key);
    const Answer removed = deleteEntry(entry);
    if (!removed.done(true))
        return removed.unavailable();
    Result failure;
    std::optional<QStringList> entries = readIndex(key.location, failure);
    if (!entries)
        return failure;
    if (!entries->removeAll(entry))
        return { Status::Done, {}, {} };
    const Answer listed = entries->isEmpty()
        ? deleteEntry(key.location)
        : writeEntry(key.location, entries->join(QLatin1Char('\n')));
    if (!listed.done(true))
        return listed.unavailable();
    return { Status::Done, {}, {} };
}

LoginKeyring::Result DesktopLoginKeyring::forgetLocation(const QString &location)
{
    // A name with the separator could reach into another location's keys.
    if (location.isEmpty() || location.contains(kSeparator))
        return { Status::Done, {}, {} };
    Result failure;
    const std::optional<QStringList> entries = readIndex(location, failure);
    if (!entries)
        return failure;
    for (const QString &entry : *entries) {
        const Answer removed = deleteEntry(entry);
        if (!removed.done(true))
            return removed.unavailable();
    }
    const Answer listed = deleteEntry(location);
    if (!listed.done(true))
        return listed.unavailable();
    return { Status::Done, {}, {} };
}
