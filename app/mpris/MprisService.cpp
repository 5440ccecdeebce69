#include "MprisService.h"

#include "MprisPlayerAdaptor.h"
#include "MprisRootAdaptor.h"
#include "MprisValues.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QTimer>
#include <QUrl>

namespace {

const QString kObjectPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kServiceName = QStringLiteral("org.mpris.MediaPlayer2.tonvelo");
const QString kPlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");

// RequestName's flag and answers.
constexpr uint kDoNotQueue = 4;
constexpr uint kPrimaryOwner = 1;
constexpr uint kAlreadyOwner = 4;

bool SameMetadata(const MprisState& a, const MprisState& b) {
    return a.qwEntryId == b.qwEntryId && a.nLengthMs == b.nLengthMs && a.strTitle == b.strTitle &&
           a.strPath == b.strPath;
}

// The player's properties that differ between two states, in their D-Bus shapes; never the
// position, which changes all the time and which clients read when they need it.
QVariantMap ChangedPlayerProperties(const MprisState& old, const MprisState& now) {
    QVariantMap changed;
    if (old.ePlayback != now.ePlayback)
        changed.insert(QStringLiteral("PlaybackStatus"), MprisPlaybackStatusText(now.ePlayback));
    if (old.eRepeat != now.eRepeat)
        changed.insert(QStringLiteral("LoopStatus"), MprisLoopStatusText(now.eRepeat));
    if (old.nTempo != now.nTempo) changed.insert(QStringLiteral("Rate"), now.nTempo / 100.0);
    if (old.bShuffle != now.bShuffle) changed.insert(QStringLiteral("Shuffle"), now.bShuffle);
    if (!SameMetadata(old, now)) changed.insert(QStringLiteral("Metadata"), MprisMetadata(now));
    if (old.nVolume != now.nVolume) changed.insert(QStringLiteral("Volume"), now.nVolume / 100.0);
    if (old.bCanNext != now.bCanNext) changed.insert(QStringLiteral("CanGoNext"), now.bCanNext);
    if (old.bCanPrevious != now.bCanPrevious)
        changed.insert(QStringLiteral("CanGoPrevious"), now.bCanPrevious);
    if (old.bCanPlay != now.bCanPlay) {
        changed.insert(QStringLiteral("CanPlay"), now.bCanPlay);
        changed.insert(QStringLiteral("CanPause"), now.bCanPlay);
    }
    if (old.bCanSeek != now.bCanSeek) changed.insert(QStringLiteral("CanSeek"), now.bCanSeek);
    return changed;
}

} // namespace

MprisService::MprisService(MprisTarget& target, QObject* pParent)
    : QObject(pParent), m_target(target), m_bus(QDBusConnection::sessionBus()),
      m_lastState(target.MprisSnapshot()) {
    // No session bus (a bare console, a container): the program simply has no remote control.
    if (!m_bus.isConnected()) return;
    new MprisRootAdaptor(*this);
    m_pPlayerAdaptor = new MprisPlayerAdaptor(*this);
    if (!m_bus.registerObject(kObjectPath, this, QDBusConnection::ExportAdaptors)) return;
    m_bOnBus = true;
    RequestName(kServiceName, true);
}

MprisService::~MprisService() {
    if (!m_bOnBus) return;
    m_bus.unregisterObject(kObjectPath);
    if (m_strServiceName.isEmpty()) return;
    // Sent without waiting: the name goes with the connection at exit anyway, and a service
    // made again in the same run (the tests) must be able to take it.
    QDBusMessage release = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ReleaseName"));
    release << m_strServiceName;
    m_bus.send(release);
}

// Asked without blocking: the window must not wait for the bus daemon, even at start-up.
void MprisService::RequestName(const QString& strName, bool bFallBackToInstance) {
    QDBusMessage request = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("RequestName"));
    request << strName << kDoNotQueue;
    auto* pWatcher = new QDBusPendingCallWatcher(m_bus.asyncCall(request), this);
    connect(pWatcher, &QDBusPendingCallWatcher::finished, this,
            [this, strName, bFallBackToInstance](QDBusPendingCallWatcher* pCall) {
                pCall->deleteLater();
                const QDBusPendingReply<uint> reply = *pCall;
                const bool bOwned = !reply.isError() && (reply.value() == kPrimaryOwner ||
                                                         reply.value() == kAlreadyOwner);
                if (bOwned) {
                    m_strServiceName = strName;
                    emit ServiceNameOwned(strName);
                } else if (bFallBackToInstance) {
                    RequestName(kServiceName + QStringLiteral(".instance") +
                                    QString::number(QCoreApplication::applicationPid()),
                                false);
                }
            });
}

void MprisService::Refresh() {
    const MprisState now = m_target.MprisSnapshot();
    const QVariantMap changed = ChangedPlayerProperties(m_lastState, now);
    m_lastState = now;
    if (!m_bOnBus || changed.isEmpty()) return;
    QDBusMessage signal =
        QDBusMessage::createSignal(kObjectPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                   QStringLiteral("PropertiesChanged"));
    signal << kPlayerInterface << changed << QStringList();
    m_bus.send(signal);
}

void MprisService::NotifySeeked(int64_t nPositionMs) {
    // A seek from the bus tells of itself once the target is done with it.
    if (m_bInCommand) return;
    EmitSeeked(nPositionMs);
}

void MprisService::EmitSeeked(int64_t nPositionMs) {
    if (m_bOnBus) emit m_pPlayerAdaptor->Seeked(qlonglong(nPositionMs) * 1000);
}

template <class Command> void MprisService::Run(Command command) {
    m_bInCommand = true;
    command();
    m_bInCommand = false;
    Refresh();
}

void MprisService::Play() {
    Run([this] { m_target.MprisPlay(); });
}

void MprisService::Pause() {
    Run([this] { m_target.MprisPause(); });
}

void MprisService::PlayPause() {
    Run([this] { m_target.MprisPlayPause(); });
}

void MprisService::Stop() {
    Run([this] { m_target.MprisStop(); });
}

void MprisService::Next() {
    Run([this] { m_target.MprisNext(); });
}

void MprisService::Previous() {
    Run([this] { m_target.MprisPrevious(); });
}

void MprisService::Seek(qlonglong nOffsetUs) {
    const MprisState state = m_target.MprisSnapshot();
    if (!state.bCanSeek) return;
    // In microseconds, compared before adding, so that no offset overflows.
    const qlonglong nPositionUs = qlonglong(state.nPositionMs) * 1000;
    const qlonglong nLengthUs = qlonglong(state.nLengthMs) * 1000;
    if (nOffsetUs > nLengthUs - nPositionUs) {
        // Past the end is where the song ends: on to the next song, or stopped after the last.
        if (state.bCanNext)
            Next();
        else
            Stop();
        return;
    }
    const int64_t nTarget = nOffsetUs < -nPositionUs ? 0 : (nPositionUs + nOffsetUs) / 1000;
    Run([this, nTarget] { m_target.MprisSeek(nTarget); });
    EmitSeeked(m_target.MprisSnapshot().nPositionMs);
}

void MprisService::SetPosition(const QDBusObjectPath& trackId, qlonglong nPositionUs) {
    const MprisState state = m_target.MprisSnapshot();
    // A request for an entry that is no longer current, or outside the song, is ignored.
    if (!state.bCanSeek || state.qwEntryId == 0 ||
        trackId.path() != MprisTrackIdPath(state.qwEntryId))
        return;
    if (nPositionUs < 0 || nPositionUs > qlonglong(state.nLengthMs) * 1000) return;
    const int64_t nTarget = nPositionUs / 1000;
    Run([this, nTarget] { m_target.MprisSeek(nTarget); });
    EmitSeeked(m_target.MprisSnapshot().nPositionMs);
}

QString MprisService::OpenUri(const QString& strUri, QString* pstrErrorName) {
    *pstrErrorName = QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs");
    const QUrl url(strUri, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("file"))
        return QStringLiteral("Only file: URIs can be opened: %1").arg(strUri);
    if (!url.host().isEmpty() && url.host() != QLatin1String("localhost"))
        return QStringLiteral("Only files on this computer can be opened: %1").arg(strUri);
    const QString strPath = url.toLocalFile();
    if (strPath.isEmpty()) return QStringLiteral("No file in the URI: %1").arg(strUri);
    QString strError;
    Run([this, &strPath, &strError] { strError = m_target.MprisOpenFile(strPath); });
    *pstrErrorName = QStringLiteral("org.freedesktop.DBus.Error.Failed");
    return strError;
}

void MprisService::SetRate(double dRate) {
    if (dRate == 0.0) {
        Pause();
        return;
    }
    if (const auto nTempo = MprisTempoFromRate(dRate))
        Run([this, nTempo] { m_target.MprisSetTempo(*nTempo); });
}

void MprisService::SetVolume(double dVolume) {
    if (const auto nVolume = MprisVolumeFromDouble(dVolume))
        Run([this, nVolume] { m_target.MprisSetVolume(*nVolume); });
}

void MprisService::SetLoopStatus(const QString& strLoopStatus) {
    if (const auto eRepeat = MprisRepeatFromLoopStatus(strLoopStatus))
        Run([this, eRepeat] { m_target.MprisSetRepeat(*eRepeat); });
}

void MprisService::SetShuffle(bool bShuffle) {
    Run([this, bShuffle] { m_target.MprisSetShuffle(bShuffle); });
}

// Raise and Quit run after the reply has gone: quitting may close the window, and closing may
// ask the user something, which must not hold the caller's call open. Neither refreshes after:
// quitting may take this service with it.
void MprisService::Raise() {
    QTimer::singleShot(0, this, [this] { m_target.MprisRaise(); });
}

void MprisService::Quit() {
    QTimer::singleShot(0, this, [this] { m_target.MprisQuit(); });
}
