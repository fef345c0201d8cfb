#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QString>
#include <array>
#include <atomic>
#include <curl/curl.h>
#include <functional>
#include <memory>
#include <mutex>

// One request of CurlPageFetcher. Built on the caller's thread, run() on a
// worker thread; abort() may come from any thread. The results are read after
// run() has returned (the worker joined). The sink receives every state except
// Connecting, which the fetcher reports itself before the worker starts.
class CurlPageFetcherTransfer {
public:
    using StateSink = std::function<void(int state, const QString &error)>;

    CurlPageFetcherTransfer(
        const QByteArray &url, int timeoutSeconds, StateSink sink, bool httpsOnly = false);
    ~CurlPageFetcherTransfer();
    CurlPageFetcherTransfer(const CurlPageFetcherTransfer &) = delete;
    CurlPageFetcherTransfer &operator=(const CurlPageFetcherTransfer &) = delete;

    void run();
    void abort();

    bool succeeded() const { return m_succeeded; }
    const QByteArray &body() const { return m_body; }
    // Header lines of the last response, status line first, CR LF between lines.
    QByteArray header() const { return m_headerLines.join("\r\n"); }
    const QString &error() const { return m_error; }

private:
    static size_t onHeader(char *data, size_t size, size_t count, void *self);
    static size_t onBody(char *data, size_t size, size_t count, void *self);
    static int onConnectionReady(void *self, char *, char *, int, int);

    CURLcode perform();
    void noteConnected();
    void noteResponse();
    QString describe(CURLcode code) const;

    using EasyHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
    using MultiHandle = std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)>;

    StateSink m_sink;
    int m_timeoutSeconds;
    EasyHandle m_easy;
    MultiHandle m_multi;
    std::mutex m_multiMutex; // abort() must not wake a multi handle being cleaned up
    std::atomic<bool> m_aborted { false };
    CURLcode m_setupResult = CURLE_OK;
    std::array<char, CURL_ERROR_SIZE> m_errorBuffer {};

    bool m_connected = false;
    bool m_responded = false;
    bool m_succeeded = false;
    bool m_followsRedirects = false;
    bool m_tooLarge = false;
    QByteArray m_body;
    QByteArrayList m_headerLines;
    QString m_error;
};
