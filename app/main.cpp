#include "CommandLine.h"
#include "EventLoopHeartbeat.h"
#include "JackMidiOut.h"
#include "TonveloApp.h"

#include <QApplication>
#include <QFile>

#include <cstdio>

// The one application object, with the settings' defaults until InitInstance reads the store.
CTonveloApp theApp;

int main(int argc, char* argv[]) {
    // Before the toolkit, which needs a display: --help and --version work without one.
    const CommandLine commandLine =
        ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    switch (commandLine.action) {
    case CommandLine::Action::Help:
        std::fputs(kCommandLineHelp, stdout);
        return 0;
    case CommandLine::Action::Version:
        std::fputs(kCommandLineVersion, stdout);
        return 0;
    case CommandLine::Action::Fail:
        std::fprintf(stderr, "tonvelo: %s\nTry 'tonvelo --help'.\n",
                     commandLine.strMessage.c_str());
        return kCommandLineFailStatus;
    case CommandLine::Action::Run:
        break;
    }
    platform::KeepJackMidiClientOpen();
    // The toolkit sees only the program's name: a file named like one of its options stays ours.
    int nToolkitArgs = 1;
    QApplication application(nToolkitArgs, argv);
    QApplication::setApplicationName(QString::fromLatin1(CTonveloApp::kAppName));
    QApplication::setOrganizationName(QString::fromLatin1(CTonveloApp::kRegistryKey));
    QApplication::setDesktopFileName(QStringLiteral("tonvelo"));
    QStringList startFiles;
    for (const std::string& strFile : commandLine.files)
        startFiles << QFile::decodeName(QByteArray::fromStdString(strFile));
    theApp.SetStartFiles(startFiles);
    const std::unique_ptr<EventLoopHeartbeat> pHeartbeat = EventLoopHeartbeat::FromEnvironment();
    theApp.InitInstance();
    return 0;
}
