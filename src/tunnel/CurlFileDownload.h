#pragma once

#include "tunnel/FileDownload.h"

#include <QObject>
#include <atomic>
#include <mutex>

class QEventLoop;

// The program's file download, on libcurl. The transfer runs on a worker
// thread; download() sleeps in a nested event loop that wakes for progress
// and for the end, so the dialog draws its bar and takes a click on cancel.
// Create, use and destroy it on the UI thread.
class CurlFileDownload final : public FileDownload {
public:
    CurlFileDownload();
    ~CurlFileDownload() override;
    CurlFileDownload(const CurlFileDownload &) = delete;
    CurlFileDownload &operator=(const CurlFileDownload &) = delete;

    Done download(const QString &url, const QString &path, const Callbacks &callbacks) override;
    void cancel() override { m_cancelled = true; }

    // Larger files are refused: no update is that big.
    static constexpr qint64 kMaxBytes = qint64(1) << 30;

private:
    struct Progress {
        qint64 bytesIn = 0;
        qint64 total = 0;
    };

    void postProgress(qint64 bytesIn, qint64 total); // worker thread
    void deliverProgress(); // UI thread

    QObject m_receiver;
    std::mutex m_mutex;
    Progress m_progress;
    bool m_progressPending = false;
    std::atomic<bool> m_cancelled { false };
    bool m_running = false;
    const Callbacks *m_callbacks = nullptr;
};
