#include "ui/HelpPage.h"

#include <gtest/gtest.h>

TEST(HelpPage, HelpHostFollowedByThePagePath)
{
    struct Case {
        const char *helpHost;
        const char *url;
    };
    const Case cases[] = {
        { "https://help.school.example", "https://help.school.example/help/afstandsbediening" },
        { "https://help.school.example/", "https://help.school.example/help/afstandsbediening" },
        { "https://127.0.0.1:8443", "https://127.0.0.1:8443/help/afstandsbediening" },
        { "https://help.school.example/kovra",
            "https://help.school.example/kovra/help/afstandsbediening" },
        { "  https://help.school.example  ", "https://help.school.example/help/afstandsbediening" },
        // Missing, empty, or not a plain https base: our own host.
        { "", "https://www.kovra.nl/help/afstandsbediening" },
        { "   ", "https://www.kovra.nl/help/afstandsbediening" },
        { "http://help.school.example", "https://www.kovra.nl/help/afstandsbediening" },
        { "HTTPS://", "https://www.kovra.nl/help/afstandsbediening" },
        { "file:///etc/passwd", "https://www.kovra.nl/help/afstandsbediening" },
        { "javascript:alert(1)", "https://www.kovra.nl/help/afstandsbediening" },
        { "help.school.example", "https://www.kovra.nl/help/afstandsbediening" },
        { "https://user:secret@help.school.example",
            "https://www.kovra.nl/help/afstandsbediening" },
        { "https://help.school.example?x=1", "https://www.kovra.nl/help/afstandsbediening" },
        { "https://help.school.example#top", "https://www.kovra.nl/help/afstandsbediening" },
        { "https://help school.example", "https://www.kovra.nl/help/afstandsbediening" },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(
            HelpPageUrl(QString::fromLatin1(c.helpHost)).toString(), QString::fromLatin1(c.url))
            << c.helpHost;
    }
}
