#include "update/UpdateCheck.h"

#include "core/Waiter.h"
#include "tunnel/PageFetcher.h"

#include <algorithm>

namespace {
// A reply is a few short lines; more is not read.
constexpr qsizetype kMaxReply = 64 * 1024;
constexpr qint64 kPollMs = 100;
} // namespace

UpdateCheck::UpdateCheck(PageFetcher &inetDownload, Waiter &waiter)
    : m_inet(inetDownload)
    , m_waiter(waiter)
{
}

std::optional<UpdateReply> UpdateCheck::check(const QString &updateHost)
{
    m_updateCheckReceived = false;
    const qint64 start = m_waiter.nowMs();
    const QString url = UpdateCheckUrl(updateHost);
    if (url.isEmpty())
        return std::nullopt;
    m_inet.setRequestTimeout(kTimeoutSeconds);
    m_inet.setHttpsOnly(true);
    m_inet.setStateHandler([this](int state) {
        if (state == PageFetcher::ResponseReceived)
            m_updateCheckReceived = true;
    });
    const QString body = m_inet.OpenURL(url);
    m_inet.setStateHandler({});
    if (!m_inet.lastError().isEmpty())
        return std::nullopt;

    const qint64 limit = qint64(kTimeoutSeconds) * 1000;
    for (qint64 waited = m_waiter.nowMs() - start; !m_updateCheckReceived && waited < limit;
         waited = m_waiter.nowMs() - start)
        m_waiter.sleepFor(static_cast<int>(std::min(kPollMs, limit - waited)));
    if (!m_updateCheckReceived)
        return std::nullopt;

    if (!StatusLineIsOk(m_inet.GetHeader()))
        return std::nullopt;
    const std::optional<UpdateReply> reply = ParseUpdateReply(body.left(kMaxReply));
    if (!reply || !OffersUpdate(*reply, OwnVersionText()))
        return std::nullopt;
    return reply;
}
