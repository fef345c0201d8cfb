#pragma once

#include <QString>
#include <string>
#include <vector>

// The login password as the tunnel keeps it between logins: XOR-ed with a
// random key of its own, so the clear text is not lying in memory for a
// later dump or a swapped-out page to show. The clear form exists only for
// the moment a login needs it.
//
//     SshTunnelSecret secret(password);
//     { SshTunnelSecret::Clear clear(secret); use(clear.c_str()); } // wiped here
class SshTunnelSecret {
public:
    SshTunnelSecret() = default;
    explicit SshTunnelSecret(const QString &password);
    ~SshTunnelSecret();

    SshTunnelSecret(const SshTunnelSecret &other) = default;
    SshTunnelSecret &operator=(const SshTunnelSecret &other);

    bool isEmpty() const { return m_masked.empty(); }
    // The stored bytes, for tests that check the clear text is not among them.
    const std::vector<unsigned char> &masked() const { return m_masked; }
    void clear();

    // The clear UTF-8 text for one use; wiped when it goes out of scope.
    class Clear {
    public:
        explicit Clear(const SshTunnelSecret &secret);
        ~Clear();
        Clear(const Clear &) = delete;
        Clear &operator=(const Clear &) = delete;
        const char *c_str() const { return m_text.c_str(); }

    private:
        std::string m_text;
    };

private:
    std::vector<unsigned char> m_masked;
    std::vector<unsigned char> m_key;
};

// Overwrites text in a way the compiler may not leave out.
void WipeBytes(void *data, size_t length);
