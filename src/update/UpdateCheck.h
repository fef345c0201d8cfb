#pragma once

#include "update/UpdateReply.h"

#include <optional>

class PageFetcher;
class Waiter;

// Asks the update service which version is current. Every failure is silent:
// nothing offered. A refused or failed request ends the check at once; a
// silent service is given up after the request time-out.
//
//   UpdateCheck check(inetDownload, waiter);
//   if (const auto offer = check.check(updateHostSetting)) ... show the dialog
class UpdateCheck {
public:
    static constexpr int kTimeoutSeconds = 15;

    UpdateCheck(PageFetcher &inetDownload, Waiter &waiter);

    // The reply when it offers an update, else nullopt.
    std::optional<UpdateReply> check(const QString &updateHost);

    bool updateCheckReceived() const { return m_updateCheckReceived; }

private:
    PageFetcher &m_inet;
    Waiter &m_waiter;
    bool m_updateCheckReceived = false;
};
