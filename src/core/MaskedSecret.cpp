#include "core/MaskedSecret.h"

#include <QRandomGenerator>

MaskedSecret::~MaskedSecret()
{
    clear();
}

void MaskedSecret::set(const QString &clear)
{
    this->clear();
    QByteArray bytes = clear.toUtf8();
    m_key.resize(bytes.size());
    for (char &k : m_key)
        k = static_cast<char>(QRandomGenerator::system()->bounded(256));
    m_masked.resize(bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i)
        m_masked[i] = static_cast<char>(bytes[i] ^ m_key[i]);
    bytes.fill('\0');
}

QString MaskedSecret::reveal() const
{
    QByteArray bytes(m_masked.size(), '\0');
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(m_masked[i] ^ m_key[i]);
    const QString clear = QString::fromUtf8(bytes);
    bytes.fill('\0');
    return clear;
}

void MaskedSecret::clear()
{
    m_key.fill('\0');
    m_masked.fill('\0');
    m_key.clear();
    m_masked.clear();
}

void WipeSecret(QString &secret)
{
    secret.fill(QLatin1Char('\0'));
    secret.clear();
}
