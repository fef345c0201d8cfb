#pragma once

#include <QByteArray>
#include <QString>

// A secret the program must keep for later logins (the location password for
// the next tunnel), held only masked with a random key of its own: the clear
// text exists just while a caller uses what reveal() returned.
class MaskedSecret {
public:
    MaskedSecret() = default;
    ~MaskedSecret();
    MaskedSecret(const MaskedSecret &) = delete;
    MaskedSecret &operator=(const MaskedSecret &) = delete;

    void set(const QString &clear);
    QString reveal() const;
    void clear();
    bool isEmpty() const { return m_masked.isEmpty(); }

    // What is kept, for tests that look for the clear text in memory.
    QByteArray maskedBytes() const { return m_masked; }

private:
    QByteArray m_key;
    QByteArray m_masked;
};

// Overwrites a secret's characters before letting it go.
void WipeSecret(QString &secret);
