#pragma once

#include "core/Result.h"

#include <QString>
#include <QtGlobal>
#include <functional>

// Downloads one URL into a new file, blocking its caller while the windows
// stay responsive; cancel() may be called from an event handler meanwhile.
// Only https is fetched, certificates are verified, and the file is created
// readable by its owner only (it must not exist yet).
//
//   const Done r = download->download(url, path, {onStart, onProgress});
//   if (r) ... the file is complete; else r.problem() says why, for debug mode
class FileDownload {
public:
    struct Callbacks {
        std::function<void()> onStart;
        // Bytes so far and the expected total (0 or less when not known).
        std::function<void(qint64 bytesIn, qint64 totalBytes)> onProgress;
    };
    // The URL download status codes this download names in its problems.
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
    // Done when the file is complete. Otherwise a problem whose text starts
    // with the status code's text: Cancelled after cancel(), Unreachable when
    // the server could not be reached or stalled, Refused when its certificate
    // failed, Missing when it has no such file, Failed for the rest.
    virtual Done download(const QString &url, const QString &path, const Callbacks &callbacks) = 0;
    virtual void cancel() = 0;
};

// The text of a URL download status code.
QString BindStatusText(quint32 status);
