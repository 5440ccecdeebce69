/*
 * Turns property reads into fields of m_service.Snapshot(), converted to the units and texts of
 * the bus, and passes writes and method calls to the service. No value is kept here. The
 * conversions must match those of ChangedPlayerProperties in MprisService.cpp, or a client would
 * read one value and be signalled another.
 */
#include "MprisPlayerAdaptor.h"

#include "MprisService.h"
#include "MprisValues.h"

#include <QDBusConnection>

MprisPlayerAdaptor::MprisPlayerAdaptor(MprisService& service)
    : QDBusAbstractAdaptor(&service), m_service(service) {}

QString MprisPlayerAdaptor::playbackStatus() const {
    return MprisPlaybackStatusText(m_service.Snapshot().ePlayback);
}

QString MprisPlayerAdaptor::loopStatus() const {
    return MprisLoopStatusText(m_service.Snapshot().eRepeat);
}

void MprisPlayerAdaptor::setLoopStatus(const QString& strLoopStatus) {
    m_service.SetLoopStatus(strLoopStatus);
}

// Dividing by 100.0 keeps the fraction: a tempo of 125 reads as 1.25.
double MprisPlayerAdaptor::rate() const {
    return m_service.Snapshot().nTempo / 100.0;
}

// A rate of 0 pauses the song; one that MprisTempoFromRate gives no tempo for changes nothing.
void MprisPlayerAdaptor::setRate(double dRate) {
    m_service.SetRate(dRate);
}

bool MprisPlayerAdaptor::shuffle() const {
    return m_service.Snapshot().bShuffle;
}

void MprisPlayerAdaptor::setShuffle(bool bShuffle) {
    m_service.SetShuffle(bShuffle);
}

QVariantMap MprisPlayerAdaptor::metadata() const {
    return MprisMetadata(m_service.Snapshot());
}

double MprisPlayerAdaptor::volume() const {
    return m_service.Snapshot().nVolume / 100.0;
}

void MprisPlayerAdaptor::setVolume(double dVolume) {
    m_service.SetVolume(dVolume);
}

// Milliseconds become microseconds, widened first: 83456 reads as 83456000.
qlonglong MprisPlayerAdaptor::position() const {
    return qlonglong(m_service.Snapshot().nPositionMs) * 1000;
}

double MprisPlayerAdaptor::minimumRate() const {
    return kMprisMinimumRate;
}

double MprisPlayerAdaptor::maximumRate() const {
    return kMprisMaximumRate;
}

bool MprisPlayerAdaptor::canGoNext() const {
    return m_service.Snapshot().bCanNext;
}

bool MprisPlayerAdaptor::canGoPrevious() const {
    return m_service.Snapshot().bCanPrevious;
}

bool MprisPlayerAdaptor::canPlay() const {
    return m_service.Snapshot().bCanPlay;
}

// Shares bCanPlay with canPlay; ChangedPlayerProperties signals both from that flag, so the two
// must change together.
bool MprisPlayerAdaptor::canPause() const {
    return m_service.Snapshot().bCanPlay;
}

bool MprisPlayerAdaptor::canSeek() const {
    return m_service.Snapshot().bCanSeek;
}

void MprisPlayerAdaptor::Next() {
    m_service.Next();
}

void MprisPlayerAdaptor::Previous() {
    m_service.Previous();
}

void MprisPlayerAdaptor::Pause() {
    m_service.Pause();
}

void MprisPlayerAdaptor::PlayPause() {
    m_service.PlayPause();
}

void MprisPlayerAdaptor::Stop() {
    m_service.Stop();
}

void MprisPlayerAdaptor::Play() {
    m_service.Play();
}

void MprisPlayerAdaptor::Seek(qlonglong Offset) {
    m_service.Seek(Offset);
}

void MprisPlayerAdaptor::SetPosition(const QDBusObjectPath& TrackId, qlonglong Position) {
    m_service.SetPosition(TrackId, Position);
}

// An empty text means success; the error name can't tell, since the service sets it to Failed even
// when the file opens. On failure the delayed-reply mark keeps Qt from sending its own empty
// answer, so the caller gets just the error.
void MprisPlayerAdaptor::OpenUri(const QString& Uri, const QDBusMessage& message) {
    QString strErrorName;
    const QString strError = m_service.OpenUri(Uri, &strErrorName);
    if (strError.isEmpty()) return;
    message.setDelayedReply(true);
    QDBusConnection::sessionBus().send(message.createErrorReply(strErrorName, strError));
}
