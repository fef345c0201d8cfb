#include "tunnel/CurlPageFetcherTransfer.h"

#include "core/ProgramVersion.h"
#include "tunnel/PageFetcher.h"

#include <mutex>

namespace {

// libcurl wants one global initialisation before any handle, and it must not
// race with other threads; the first fetcher of the process does it.
CURLcode initialiseCurlOnce()
{
    static std::once_flag once;
    static CURLcode result = CURLE_FAILED_INIT;
    std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
    return result;
}

QByteArray userAgent()
{
    return "KovraAfstandsbediening/" + ProgramVersion().toLatin1();
}

// Both protocols may be fetched; nothing else (no file:, no ftp:).
constexpr const char *kProtocols = "http,https";
constexpr long kMaxRedirects = 5;

// The web tunnel is on this machine; a proxy from the environment must not see
// it. libcurl reads no_proxy before NO_PROXY; our option replaces both.
QByteArray noProxyList()
{
    const QByteArray user
        = qEnvironmentVariableIsSet("no_proxy") ? qgetenv("no_proxy") : qgetenv("NO_PROXY");
    return MergedNoProxy(user);
}
// curl_multi_poll wakes at least this often even without activity.
constexpr int kPollCapMs = 1000;

} // namespace

CurlPageFetcherTransfer::CurlPageFetcherTransfer(
    const QByteArray &url, int timeoutSeconds, StateSink sink, bool httpsOnly)
    : m_sink(std::move(sink))
    , m_timeoutSeconds(timeoutSeconds)
    , m_easy(nullptr, &curl_easy_cleanup)
    , m_multi(nullptr, &curl_multi_cleanup)
{
    m_setupResult = initialiseCurlOnce();
    if (m_setupResult != CURLE_OK)
        return;
    m_easy.reset(curl_easy_init());
    m_multi.reset(curl_multi_init());
    if (!m_easy || !m_multi) {
        m_setupResult = CURLE_FAILED_INIT;
        return;
    }
    CURL *easy = m_easy.get();
    const long timeout = m_timeoutSeconds;
    const QByteArray agent = userAgent(); // libcurl copies string options
    const char *protocols = httpsOnly ? "https" : kProtocols;
    const QByteArray noProxy = noProxyList();
    const RedirectRule redirects = RedirectRuleFor(QString::fromUtf8(url));
    m_followsRedirects = redirects.follow;
    const CURLcode results[] = {
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, m_errorBuffer.data()),
        curl_easy_setopt(easy, CURLOPT_URL, url.constData()),
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, protocols),
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR,
            httpsOnly ? "https" : redirects.protocols.constData()),
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, redirects.follow ? 1L : 0L),
        curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects),
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L),
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L),
        curl_easy_setopt(easy, CURLOPT_NOPROXY, noProxy.constData()),
        // HTTP/1.1 keeps a reason phrase in the status line ("... 200 OK"),
        // which the update check reads.
        curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)),
        curl_easy_setopt(easy, CURLOPT_TIMEOUT, timeout),
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, timeout),
        // Worker thread: no SIGALRM for name look-up time-outs.
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L),
        curl_easy_setopt(easy, CURLOPT_USERAGENT, agent.constData()),
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &CurlPageFetcherTransfer::onHeader),
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, this),
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CurlPageFetcherTransfer::onBody),
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, this),
        curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &CurlPageFetcherTransfer::onConnectionReady),
        curl_easy_setopt(easy, CURLOPT_PREREQDATA, this),
    };
    for (const CURLcode result : results) {
        if (result != CURLE_OK) {
            m_setupResult = result;
            return;
        }
    }
}

CurlPageFetcherTransfer::~CurlPageFetcherTransfer() = default;

void CurlPageFetcherTransfer::run()
{
    CURLcode result = m_setupResult;
    if (result == CURLE_OK) {
        if (curl_multi_add_handle(m_multi.get(), m_easy.get()) == CURLM_OK) {
            result = perform();
            curl_multi_remove_handle(m_multi.get(), m_easy.get());
        } else {
            result = CURLE_FAILED_INIT;
        }
    }
    if (m_aborted && result == CURLE_OK)
        result = CURLE_ABORTED_BY_CALLBACK;

    // A redirect we may not follow is a failed fetch, not its own short body.
    char *location = nullptr;
    const bool unfollowedRedirect = result == CURLE_OK && !m_followsRedirects
        && curl_easy_getinfo(m_easy.get(), CURLINFO_REDIRECT_URL, &location) == CURLE_OK
        && location;

    m_succeeded = result == CURLE_OK && !unfollowedRedirect;
    if (m_succeeded)
        m_sink(PageFetcher::ResponseCompleted, {});
    else if (unfollowedRedirect)
        m_error = QStringLiteral("De pagina kon niet worden opgehaald: de schoolserver verwijst "
                                 "door naar een andere pagina.");
    else
        m_error = describe(result);

    // The connection sits in the multi handle's cache; dropping it closes it.
    m_sink(PageFetcher::Disconnecting, {});
    m_easy.reset();
    {
        const std::lock_guard lock(m_multiMutex);
        m_multi.reset();
    }
    m_sink(PageFetcher::Disconnected, {});
    if (!m_succeeded)
        m_sink(PageFetcher::Error, m_error);
}

void CurlPageFetcherTransfer::abort()
{
    m_aborted = true;
    const std::lock_guard lock(m_multiMutex);
    if (m_multi)
        curl_multi_wakeup(m_multi.get());
}

CURLcode CurlPageFetcherTransfer::perform()
{
    CURLM *multi = m_multi.get();
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK)
            return CURLE_FAILED_INIT;
        // A TLS handshake that fails after the TCP connect gives no callback at
        // all. libcurl records the local port once a TCP connect has completed
        // (not for a refused or still pending one).
        long localPort = 0;
        if (curl_easy_getinfo(m_easy.get(), CURLINFO_LOCAL_PORT, &localPort) == CURLE_OK
            && localPort > 0)
            noteConnected();
        if (running == 0)
            break;
        if (m_aborted)
            return CURLE_ABORTED_BY_CALLBACK;
        // Sleeps until a socket is ready, curl's next deadline or abort() wakes it.
        if (curl_multi_poll(multi, nullptr, 0, kPollCapMs, nullptr) != CURLM_OK)
            return CURLE_FAILED_INIT;
        if (m_aborted)
            return CURLE_ABORTED_BY_CALLBACK;
    }
    int left = 0;
    while (CURLMsg *message = curl_multi_info_read(multi, &left)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == m_easy.get())
            return message->data.result;
    }
    return CURLE_FAILED_INIT;
}

void CurlPageFetcherTransfer::noteConnected()
{
    if (m_connected)
        return;
    m_connected = true;
    m_sink(PageFetcher::Connected, {});
}

void CurlPageFetcherTransfer::noteResponse()
{
    noteConnected();
    if (m_responded)
        return;
    m_responded = true;
    m_sink(PageFetcher::ResponseReceived, {});
}

size_t CurlPageFetcherTransfer::onHeader(char *data, size_t size, size_t count, void *self)
{
    auto *transfer = static_cast<CurlPageFetcherTransfer *>(self);
    const size_t length = size * count;
    transfer->noteResponse();
    QByteArray line(data, static_cast<qsizetype>(length));
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    // A new status line starts a new response (a redirect or an interim 1xx):
    // only the last response's headers are kept.
    if (line.startsWith("HTTP/"))
        transfer->m_headerLines.clear();
    if (!line.isEmpty())
        transfer->m_headerLines.append(line);
    return length;
}

size_t CurlPageFetcherTransfer::onBody(char *data, size_t size, size_t count, void *self)
{
    auto *transfer = static_cast<CurlPageFetcherTransfer *>(self);
    const size_t length = size * count;
    transfer->noteResponse();
    if (transfer->m_body.size() + static_cast<qint64>(length) > kMaxPageBytes) {
        transfer->m_tooLarge = true;
        return 0; // ends the transfer with a write error
    }
    transfer->m_body.append(data, static_cast<qsizetype>(length));
    return length;
}

int CurlPageFetcherTransfer::onConnectionReady(void *self, char *, char *, int, int)
{
    static_cast<CurlPageFetcherTransfer *>(self)->noteConnected();
    return CURL_PREREQFUNC_OK;
}

QString CurlPageFetcherTransfer::describe(CURLcode code) const
{
    if (code == CURLE_ABORTED_BY_CALLBACK)
        return QStringLiteral("Het ophalen van de pagina is afgebroken.");
    if (m_tooLarge)
        return QStringLiteral(
            "De pagina kon niet worden opgehaald: het antwoord is groter dan %1 bytes.")
            .arg(kMaxPageBytes);
    QString detail = QString::fromLocal8Bit(m_errorBuffer.data());
    if (detail.isEmpty())
        detail = QString::fromUtf8(curl_easy_strerror(code));
    if (code == CURLE_OPERATION_TIMEDOUT)
        return QStringLiteral("Geen antwoord binnen %1 seconden: %2")
            .arg(m_timeoutSeconds)
            .arg(detail);
    return QStringLiteral("De pagina kon niet worden opgehaald: %1").arg(detail);
}
