#include "tunnel/CurlPageFetcher.h"

#include "tunnel/CurlPageFetcherTransfer.h"

#include <QEventLoop>
#include <QMetaObject>
#include <system_error>

namespace {
constexpr int kWorkerDone = 0;
}

CurlPageFetcher::CurlPageFetcher() = default;

CurlPageFetcher::~CurlPageFetcher()
{
    if (m_worker.joinable()) {
        m_transfer->abort();
        m_worker.join();
    }
}

Result<QString> CurlPageFetcher::OpenURL(const QString &url)
{
    if (m_executing) {
        // An event handler asked again while a request runs; that request goes on.
        return Problem { ProblemKind::Failed,
            QStringLiteral("Er loopt nog een verzoek; de pagina is niet opgehaald.") };
    }
    m_executing = true;
    m_workerDone = false;
    setHeader({});
    reportState(Connecting);

    m_transfer = std::make_unique<CurlPageFetcherTransfer>(
        url.toUtf8(), RequestTimeout(),
        // Why a transfer failed is read from it once it is over.
        [this](int state, const QString &) { post(state); }, httpsOnly());
    try {
        m_worker = std::thread([this, transfer = m_transfer.get()] {
            transfer->run();
            post(kWorkerDone);
        });
    } catch (const std::system_error &) {
        return finishFailedStart(QStringLiteral("De pagina kon niet worden opgehaald: "
                                                "er kon geen werkdraad worden gestart."));
    }

    QEventLoop loop;
    m_loop = &loop;
    loop.exec();
    m_loop = nullptr;
    if (!m_workerDone) {
        // The loop was ended from outside (the program is closing): stop the transfer.
        m_transfer->abort();
    }
    m_worker.join();
    deliverReports();

    setHeader(QString::fromLatin1(m_transfer->header()));
    Result<QString> page = m_transfer->succeeded()
        ? Result<QString>(decodePageBody(m_transfer->body()))
        : Result<QString>(Problem { ProblemKind::Unreachable, m_transfer->error() });
    m_transfer.reset();
    m_executing = false;
    return page;
}

Problem CurlPageFetcher::finishFailedStart(const QString &error)
{
    m_transfer.reset();
    reportState(Disconnecting);
    reportState(Disconnected);
    reportState(Error);
    m_executing = false;
    return { ProblemKind::Failed, error };
}

void CurlPageFetcher::post(int state)
{
    bool wake = false;
    {
        const std::lock_guard lock(m_reportsMutex);
        wake = m_reports.empty();
        m_reports.push_back({ state });
    }
    // A non-empty queue already has a delivery on its way.
    if (wake) {
        QMetaObject::invokeMethod(
            &m_receiver, [this] { deliverReports(); }, Qt::QueuedConnection);
    }
}

void CurlPageFetcher::deliverReports()
{
    // A handler may run a nested event loop; the outer delivery keeps the order.
    if (m_delivering)
        return;
    m_delivering = true;
    for (;;) {
        Report report;
        {
            const std::lock_guard lock(m_reportsMutex);
            if (m_reports.empty())
                break;
            report = std::move(m_reports.front());
            m_reports.pop_front();
        }
        if (report.state == kWorkerDone) {
            m_workerDone = true;
            if (m_loop)
                m_loop->quit();
            continue;
        }
        reportState(report.state);
    }
    m_delivering = false;
}
