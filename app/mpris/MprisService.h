// The program as a media player on the session bus, for media keys, panel widgets and playerctl:
// the object /org/mpris/MediaPlayer2 with the root and the player interface, under the name
// org.mpris.MediaPlayer2.tonvelo or, when another program has it, ...tonvelo.instance<pid>.
// Without a session bus it does nothing, quietly. It lives on the window's thread and never
// waits for the bus.
#pragma once

#include "MprisTarget.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <cstdint>

class MprisPlayerAdaptor;
class QDBusObjectPath;

class MprisService : public QObject {
    Q_OBJECT
public:
    // The target must outlive the service.
    explicit MprisService(MprisTarget& target, QObject* pParent = nullptr);
    ~MprisService() override;
    MprisService(const MprisService&) = delete;
    MprisService& operator=(const MprisService&) = delete;

    bool IsOnBus() const { return m_bOnBus; }
    // The bus name once the bus has granted it, otherwise empty.
    QString ServiceName() const { return m_strServiceName; }

    // Tells clients which properties changed since the last call (the position is never told:
    // clients read it when they need it). The owner calls it from its periodic refresh; the
    // service calls it itself after every command it passes on.
    void Refresh();
    // The position jumped other than by playing on (the slider, a seek). The owner may call it
    // for every jump: one that the service itself asked for is told once all the same.
    void NotifySeeked(int64_t nPositionMs);

    // The calls from the bus, in D-Bus units, checked and turned into the target's commands.
    MprisState Snapshot() const { return m_target.MprisSnapshot(); }
    void Play();
    void Pause();
    void PlayPause();
    void Stop();
    void Next();
    void Previous();
    void Seek(qlonglong nOffsetUs);
    void SetPosition(const QDBusObjectPath& trackId, qlonglong nPositionUs);
    // Returns an empty text on success, otherwise the error text, with *pstrErrorName set to
    // the D-Bus error name.
    QString OpenUri(const QString& strUri, QString* pstrErrorName);
    void SetRate(double dRate);
    void SetVolume(double dVolume);
    void SetLoopStatus(const QString& strLoopStatus);
    void SetShuffle(bool bShuffle);
    void Raise();
    void Quit();

signals:
    // The bus has granted the name; for tests and diagnostics.
    void ServiceNameOwned(const QString& strName);

private:
    void RequestName(const QString& strName, bool bFallBackToInstance);
    template <class Command> void Run(Command command);
    void EmitSeeked(int64_t nPositionMs);

    MprisTarget& m_target;
    QDBusConnection m_bus;
    MprisPlayerAdaptor* m_pPlayerAdaptor = nullptr; // owned by this object, as Qt's adaptors are
    bool m_bOnBus = false;
    bool m_bInCommand = false;
    QString m_strServiceName;
    MprisState m_lastState;
};
