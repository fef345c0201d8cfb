#pragma once

#include "core/Result.h"

#include <QByteArray>
#include <QString>
#include <functional>

// Fetches one URL at a time as text, blocking its caller while the windows stay
// responsive. Progress is reported as state numbers through the state handler,
// on the caller's thread, in the order the request passes through them.
//
//   fetcher.setRequestTimeout(30);
//   fetcher.setStateHandler([&](int state) { ... });
//   const Result<QString> body =
//   fetcher.OpenURL(QStringLiteral("http://localhost:8081/rdp/test.php")); if (!body)
//   debug(body.problem().text);
//
// The plain data (time-out, handler, headers) lives here so a fake only has
// to implement OpenURL and StillExecuting.
class PageFetcher {
public:
    // State numbers; every number from Disconnecting up means the request is over.
    enum State : int {
        Connecting = 3,
        Connected = 4,
        ResponseReceived = 8,
        Disconnecting = 9,
        Disconnected = 10,
        Error = 11,
        ResponseCompleted = 12,
    };

    using StateHandler = std::function<void(int state)>;

    virtual ~PageFetcher() = default;

    // Seconds the whole request (connecting included) may take; 0 means no
    // limit, negative counts as 0. 60 until set.
    void setRequestTimeout(int seconds) { m_requestTimeout = seconds < 0 ? 0 : seconds; }
    int RequestTimeout() const { return m_requestTimeout; }

    // Only https, also for redirects (the update service); http and https by default.
    void setHttpsOnly(bool on) { m_httpsOnly = on; }
    bool httpsOnly() const { return m_httpsOnly; }

    // Answers with the response body as text once it has been read completely,
    // also for an HTTP error status; on failure or time-out with why (for
    // debug mode). Never throws. A call made while another request of this
    // fetcher runs fails at once and leaves that request alone.
    virtual Result<QString> OpenURL(const QString &url) = 0;

    // True from the start of OpenURL until its request is over.
    virtual bool StillExecuting() const = 0;

    // The response header lines of the last request, status line first, joined
    // by CR LF (no trailing line break). After redirects: the final response's.
    QString GetHeader() const { return m_header; }

    void setStateHandler(StateHandler handler) { m_stateHandler = std::move(handler); }

protected:
    void reportState(int state)
    {
        // A copy, so a handler that replaces itself does not destroy the running call.
        if (const StateHandler handler = m_stateHandler)
            handler(state);
    }
    void setHeader(const QString &header) { m_header = header; }

private:
    int m_requestTimeout = 60;
    bool m_httpsOnly = false;
    QString m_header;
    StateHandler m_stateHandler;
};

// Body bytes as text: valid UTF-8 (a leading byte order mark dropped) is read
// as UTF-8, anything else as Windows-1252, the code page of older servers.
QString decodePageBody(const QByteArray &body);

// The longest reply body a fetch accepts; a longer one is a failed fetch. No
// page of the school server or the update service comes near it.
inline constexpr qsizetype kMaxPageBytes = 1024 * 1024;

// Which redirects a fetch of url may follow. A page on this machine is a page
// through a tunnel: it follows none, or the server could send the request on
// to any other local service. Elsewhere http and https are followed, but an
// https page never to http.
struct RedirectRule {
    bool follow = false;
    QByteArray protocols; // for CURLOPT_REDIR_PROTOCOLS_STR
};
RedirectRule RedirectRuleFor(const QString &url);

// The hosts that never go through a proxy: the user's own no_proxy list, when
// there is one, together with this machine (where the tunnels are).
QByteArray MergedNoProxy(const QByteArray &userList);
