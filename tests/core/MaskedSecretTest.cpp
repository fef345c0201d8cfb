#include "core/MaskedSecret.h"

#include <gtest/gtest.h>

TEST(MaskedSecret, GivesTheSecretBackButNeverKeepsItInTheClear)
{
    for (const char *text : { "geheim", "Wachtw00rd!", "\xc3\xa9\xc3\xa9n w\xc3\xa0t", "x" }) {
        const QString clear = QString::fromUtf8(text);
        MaskedSecret secret;
        secret.set(clear);
        EXPECT_EQ(secret.reveal(), clear) << text;
        EXPECT_FALSE(secret.isEmpty());
        EXPECT_NE(secret.maskedBytes(), clear.toUtf8()) << text;
        if (clear.size() > 3) {
            EXPECT_FALSE(secret.maskedBytes().contains(clear.toUtf8().left(4))) << text;
        }
        secret.clear();
        EXPECT_TRUE(secret.isEmpty());
        EXPECT_EQ(secret.reveal(), QString());
    }
    MaskedSecret empty;
    empty.set(QString());
    EXPECT_TRUE(empty.isEmpty());
}

TEST(MaskedSecret, WipeOverwritesAndEmpties)
{
    QString secret = QStringLiteral("geheim");
    WipeSecret(secret);
    EXPECT_TRUE(secret.isEmpty());
}
