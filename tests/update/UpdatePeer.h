#pragma once

#include <QByteArray>
#include <QString>

// The https update service of the tests. scripts/test starts one for the whole
// run (KOVRA_TEST_UPDATE_DIR, KOVRA_TEST_UPDATE_PORT); a test program run by
// hand starts its own once and stops it at exit.
class UpdatePeer {
public:
    static UpdatePeer &get();

    bool ok() const { return m_port > 0; }
    QString error() const { return m_error; }
    // "https://127.0.0.1:<port>"
    QString base() const;
    // An "UpdateHost" whose reply is the given text.
    QString scriptReply(const QString &name, const QByteArray &reply) const;
    // Serves bytes at base()/files/<name> (and /slow/, /drop/).
    void putFile(const QString &name, const QByteArray &bytes) const;

    ~UpdatePeer();

private:
    UpdatePeer();
    QString m_dir;
    int m_port = 0;
    bool m_own = false;
    QString m_error;
};
