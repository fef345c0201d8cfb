#include <gtest/gtest.h>

#ifdef KOVRA_TEST_GUILESS
#include <QCoreApplication>
#else
#include <QApplication>
#endif

// Logic tests run without a display (QCoreApplication); folders with window
// tests get a QApplication on the offscreen platform.
int main(int argc, char **argv)
{
#ifdef KOVRA_TEST_GUILESS
    QCoreApplication app(argc, argv);
#else
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
#endif
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
