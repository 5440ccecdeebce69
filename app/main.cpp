#include "TonveloApp.h"

#include <QApplication>

// The one application object, with the settings' defaults until InitInstance reads the store.
CTonveloApp theApp;

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(CTonveloApp::kAppName));
    QApplication::setOrganizationName(QString::fromLatin1(CTonveloApp::kRegistryKey));
    QApplication::setDesktopFileName(QStringLiteral("tonvelo"));
    theApp.InitInstance();
    return 0;
}
