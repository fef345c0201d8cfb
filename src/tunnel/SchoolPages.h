#pragma once

#include <QString>

// Address of a school server page reached through the web tunnel:
// "http://localhost:" + port + "/rdp/" + altPath + page (page may carry a query).
QString SchoolPageUrl(quint16 webPort, const QString &altPath, const QString &page);

// A value for a query, percent-encoded so that it cannot add or change a
// parameter; the server decodes it back to the same text.
QString QueryValue(const QString &value);
