// GoogleTest's main for tests of widgets: one QApplication for the whole run, on the offscreen
// platform unless the environment names another, so that no display is needed (ctest also sets
// it; listing the tests runs without ctest's environment).
//
// Each run gets a data folder of its own: the whole program keeps its queue there, and tests that
// run it at the same time (ctest -j) must not open each other's songs, nor the user's.
#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const QTemporaryDir dataHome;
    if (!dataHome.isValid()) return 1;
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome.path()));
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
