#pragma once

#include <QString>
#include <QUrl>

// Where "Help" sends the user: the help host of the settings file (an https
// base address, "HelpHost" in section "General") followed by the help page's
// path. Our own host stands in when the value is missing, empty, or not a
// plain https address: a hand-edited settings file must not send the browser
// to a plain-http or a script address.
inline constexpr char kDefaultHelpHost[] = "https://www.kovra.nl";
inline constexpr char kHelpPagePath[] = "/help/afstandsbediening";

QUrl HelpPageUrl(const QString &helpHost);
