// GoogleTest's main for tests of widgets: one QApplication for the whole run, on the offscreen
// platform unless the environment names another, so that no display is needed (ctest also sets
// it; listing the tests runs without ctest's environment).
#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
