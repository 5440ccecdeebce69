// The interface org.mpris.MediaPlayer2: who the player is and what it can do as a whole.
#pragma once

#include <QDBusAbstractAdaptor>
#include <QStringList>

class MprisService;

// Every property here is a constant, so none needs a change signal; MprisService::Refresh
// announces the player interface alone.
class MprisRootAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ canQuit)
    Q_PROPERTY(bool CanRaise READ canRaise)
    Q_PROPERTY(bool HasTrackList READ hasTrackList)
    Q_PROPERTY(QString Identity READ identity)
    Q_PROPERTY(QString DesktopEntry READ desktopEntry)
    Q_PROPERTY(QStringList SupportedUriSchemes READ supportedUriSchemes)
    Q_PROPERTY(QStringList SupportedMimeTypes READ supportedMimeTypes)
public:
    // Qt's adaptors belong to the object they serve.
    explicit MprisRootAdaptor(MprisService& service);

    bool canQuit() const { return true; }
    bool canRaise() const { return true; }
    bool hasTrackList() const { return false; }
    QString identity() const { return QStringLiteral("Tonvelo"); }
    // The same name main.cpp gives to setDesktopFileName, so that a desktop can match the player
    // with the program's window.
    QString desktopEntry() const { return QStringLiteral("tonvelo"); }
    // MprisService::OpenUri refuses other schemes, so the two must change together.
    QStringList supportedUriSchemes() const { return {QStringLiteral("file")}; }
    QStringList supportedMimeTypes() const {
        return {QStringLiteral("audio/midi"), QStringLiteral("audio/x-midi")};
    }

public slots:
    // Returns before the window is raised: the service does the work from the event loop, as for
    // Quit.
    void Raise();
    void Quit();

private:
    MprisService& m_service;
};
