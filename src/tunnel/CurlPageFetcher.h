#pragma once

#include "tunnel/PageFetcher.h"

#include <QObject>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

class CurlPageFetcherTransfer;
class QEventLoop;

// The program's page fetcher, on libcurl. Each request runs on its own worker
// thread with fresh handles (no connection is reused between requests); while
// it runs, OpenURL sleeps in a nested event loop that wakes only when the
// worker reports, so windows, timers and clicks are handled meanwhile.
// Create, use and destroy it on the UI thread; it must not be destroyed from
// an event handler that runs inside its own OpenURL.
//
// States, as libcurl's events give them, always in this order:
//   3  Connecting         OpenURL starts the request (name look-up and connect begin)
//   4  Connected          a TCP connection is established: CURLOPT_PREREQFUNCTION
//                         (connected, TLS done, request not yet sent) or, checked after
//                         every curl_multi_perform round, CURLINFO_LOCAL_PORT set (libcurl
//                         sets it once a TCP connect completes, so a TLS failure after
//                         the connect still counts); at most once per request
//   8  ResponseReceived   the first response byte: the first header callback (the
//                         status line of the first response, also of a redirect)
//   12 ResponseCompleted  the transfer ended with CURLE_OK (body read completely)
//   9  Disconnecting      the transfer is over, its connection is about to be closed
//   10 Disconnected       the handles are cleaned up and the connection closed
//   11 Error              the transfer failed (after 10)
// So:
//   good response:                 3,4,8,12,9,10
//   refused (nothing listens):     3,9,10,11
//   accepted, closed, no response: 3,4,9,10,11
//   no answer within the time-out: 3,4,9,10,11  (or 3,9,10,11 if never connected)
//   broken off after the headers:  3,4,8,9,10,11
// All of them are delivered before OpenURL returns; StillExecuting() is true
// until then. Redirects are followed (at most 5, http and https only, never
// from https to http) except for pages on this machine, which follow none: a
// redirect there is a failed fetch. A body over kMaxPageBytes is a failed fetch.
// Certificates are always verified for https; a proxy from the environment is
// never used for localhost, 127.0.0.1 or ::1, nor for the user's own no_proxy.
class CurlPageFetcher final : public PageFetcher {
public:
    CurlPageFetcher();
    ~CurlPageFetcher() override;
    CurlPageFetcher(const CurlPageFetcher &) = delete;
    CurlPageFetcher &operator=(const CurlPageFetcher &) = delete;

    Result<QString> OpenURL(const QString &url) override;
    bool StillExecuting() const override { return m_executing; }

private:
    struct Report {
        int state = 0; // 0: the worker is done
    };

    void post(int state); // worker thread
    void deliverReports(); // UI thread
    Problem finishFailedStart(const QString &error);

    QObject m_receiver; // lives on the UI thread; target of the worker's wake-ups
    std::mutex m_reportsMutex;
    std::deque<Report> m_reports;
    bool m_delivering = false;
    bool m_workerDone = false;
    bool m_executing = false;
    QEventLoop *m_loop = nullptr;
    std::unique_ptr<CurlPageFetcherTransfer> m_transfer;
    std::thread m_worker;
};
