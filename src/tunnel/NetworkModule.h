#pragma once

#include "tunnel/FileDownload.h"
#include "tunnel/PageFetcher.h"
#include "tunnel/RdpCertificateProbe.h"

#include <QLibrary>
#include <QString>
#include <functional>
#include <memory>

class Tunnel;

// The SSH tunnel and the page fetcher, from the network module beside the
// program, loaded when the first one is asked for.
class NetworkModule {
public:
    // folder: where kovra_network.so lies (the program's own folder).
    explicit NetworkModule(const QString &folder);
    ~NetworkModule();
    NetworkModule(const NetworkModule &) = delete;
    NetworkModule &operator=(const NetworkModule &) = delete;

    // A tunnel that never listens, with the reason, when the module is missing.
    std::unique_ptr<Tunnel> createTunnel(const QString &dataDir);
    // nullptr when the module is missing; loadError() says why.
    std::unique_ptr<PageFetcher> createPageFetcher();
    // nullptr when the module is missing; loadError() says why.
    std::unique_ptr<FileDownload> createFileDownload();
    // A probe that always fails, with the reason, when the module is missing.
    std::unique_ptr<RdpCertificateProbe> createCertificateProbe();
    QString loadError() const { return m_error; }

    static QString fileName() { return QStringLiteral("kovra_network.so"); }

private:
    bool load();

    QLibrary m_library;
    QString m_error;
    using CreateTunnel = Tunnel *(*)(const QString *);
    using CreateFetcher = PageFetcher *(*)();
    using CreateDownload = FileDownload *(*)();
    using CreateProbe = RdpCertificateProbe *(*)();
    CreateTunnel m_createTunnel = nullptr;
    CreateFetcher m_createFetcher = nullptr;
    CreateDownload m_createDownload = nullptr;
    CreateProbe m_createProbe = nullptr;
};

// A page fetcher that makes the real one on its first request.
class LazyPageFetcher final : public PageFetcher {
public:
    explicit LazyPageFetcher(std::function<std::unique_ptr<PageFetcher>()> make);
    ~LazyPageFetcher() override;

    Result<QString> OpenURL(const QString &url) override;
    bool StillExecuting() const override;

private:
    std::function<std::unique_ptr<PageFetcher>()> m_make;
    std::unique_ptr<PageFetcher> m_real;
};
