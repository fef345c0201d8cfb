#pragma once

#include <QString>
#include <QtGlobal>
#include <functional>

// Downloads one URL into a new file, blocking its caller while the windows
// stay responsive; cancel() may be called from an event handler meanwhile.
// Only https is fetched, certificates are verified, and the file is created
// readable by its owner only (it must not exist yet).
//
//   FileDownload::Result r = download->download(url, path, {onStart, onProgress});
//   if (r.status == 0) ... the file is complete
class FileDownload {
public:
    struct Callbacks {
        std::function<void()> onStart;
        // Bytes so far and the expected total (0 or less when not known).
        std::function<void(qint64 bytesIn, qint64 totalBytes)> onProgress;
    };
    struct Result {
        quint32 status = 0; // 0 on success, else a URL download status code
        bool cancelled = false;
        QString error; // what went wrong, for diagnostics
    };

    // The URL download status codes this download reports.
    enum Status : quint32 {
        Ok = 0,
        InvalidUrl = 0x800C0002,
        CannotConnect = 0x800C0004,
        ResourceNotFound = 0x800C0005,
        DownloadFailure = 0x800C0008,
        ConnectionTimeout = 0x800C000B,
        UnknownProtocol = 0x800C000D,
        SecurityProblem = 0x800C000E,
        Aborted = 0x80004004,
    };

    virtual ~FileDownload() = default;
    virtual Result download(const QString &url, const QString &path, const Callbacks &callbacks)
        = 0;
    virtual void cancel() = 0;
};
