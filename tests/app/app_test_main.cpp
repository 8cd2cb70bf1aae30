#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

// The window tests drive real widgets on Qt's offscreen platform unless told otherwise.
int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
