// The peer of the start-up benchmark: an empty Qt Widgets window of the given size, shown the
// way the program shows its own, with nothing behind it.
#include <QApplication>
#include <QDialog>

#include <cstdlib>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    const int nWidth = argc > 1 ? std::atoi(argv[1]) : 549;
    const int nHeight = argc > 2 ? std::atoi(argv[2]) : 293;
    QDialog window;
    window.setWindowTitle(QStringLiteral("Bare"));
    window.setFixedSize(nWidth, nHeight);
    return window.exec();
}
