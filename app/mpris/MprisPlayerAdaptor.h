// The interface org.mpris.MediaPlayer2.Player: the transport, the song and its controls. Every
// call goes to the service, which checks it and passes it on to the program.
#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QVariantMap>

class MprisService;

// The Q_PROPERTY, slot and signal names are what clients see on the bus, so renaming one breaks
// them. The properties have no NOTIFY signal: MprisService::Refresh compares states and sends
// PropertiesChanged itself, so a new property that can change must be added to its comparison too.
class MprisPlayerAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
    Q_PROPERTY(QString LoopStatus READ loopStatus WRITE setLoopStatus)
    Q_PROPERTY(double Rate READ rate WRITE setRate)
    Q_PROPERTY(bool Shuffle READ shuffle WRITE setShuffle)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    Q_PROPERTY(double Volume READ volume WRITE setVolume)
    Q_PROPERTY(qlonglong Position READ position)
    Q_PROPERTY(double MinimumRate READ minimumRate)
    Q_PROPERTY(double MaximumRate READ maximumRate)
    Q_PROPERTY(bool CanGoNext READ canGoNext)
    Q_PROPERTY(bool CanGoPrevious READ canGoPrevious)
    Q_PROPERTY(bool CanPlay READ canPlay)
    Q_PROPERTY(bool CanPause READ canPause)
    Q_PROPERTY(bool CanSeek READ canSeek)
    Q_PROPERTY(bool CanControl READ canControl)
public:
    // Qt's adaptors belong to the object they serve.
    explicit MprisPlayerAdaptor(MprisService& service);

    QString playbackStatus() const;
    QString loopStatus() const;
    void setLoopStatus(const QString& strLoopStatus);
    double rate() const;
    void setRate(double dRate);
    bool shuffle() const;
    void setShuffle(bool bShuffle);
    QVariantMap metadata() const;
    double volume() const;
    void setVolume(double dVolume);
    qlonglong position() const;
    double minimumRate() const;
    double maximumRate() const;
    bool canGoNext() const;
    bool canGoPrevious() const;
    bool canPlay() const;
    bool canPause() const;
    bool canSeek() const;
    bool canControl() const { return true; }

public slots:
    void Next();
    void Previous();
    void Pause();
    void PlayPause();
    void Stop();
    void Play();
    // Relative, in microseconds, and may be negative: before the start it goes to 0, past the end
    // to the next song or, without one, to a stop.
    void Seek(qlonglong Offset);
    // Absolute, in microseconds; ignored when TrackId is not the current entry's or the position
    // lies outside the song.
    void SetPosition(const QDBusObjectPath& TrackId, qlonglong Position);
    // Qt fills in message from the call itself; clients pass only Uri.
    void OpenUri(const QString& Uri, const QDBusMessage& message);

signals:
    // Emitted by MprisService, in microseconds; Qt sends an adaptor's signals out on the bus.
    void Seeked(qlonglong Position);

private:
    MprisService& m_service;
};
