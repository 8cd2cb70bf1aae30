#include <gtest/gtest.h>

#include <QApplication>

#ifdef _WIN32
#include <objbase.h>
#endif

// The window tests drive real widgets on Qt's offscreen platform unless told otherwise.
int main(int argc, char** argv) {
#ifdef _WIN32
    // The tests reach the fake automation server from this thread too.
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
#endif
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
