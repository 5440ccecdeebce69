/*
 * Pure conversions between the window's state and the bus's texts and units: values going out
 * always get a text or map, while values coming in may yield nothing, which leaves the caller to
 * decide what to do.
 */
#include "MprisValues.h"

#include <QDBusObjectPath>
#include <QUrl>

#include <algorithm>
#include <cmath>

QString MprisTrackIdPath(uint64_t qwEntryId) {
    // Paths under /org/mpris are reserved for the interface's own meanings, such as NoTrack.
    if (qwEntryId == 0) return QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack");
    return QStringLiteral("/org/tonvelo/track/%1").arg(qwEntryId);
}

QVariantMap MprisMetadata(const MprisState& state) {
    QVariantMap metadata;
    metadata.insert(QStringLiteral("mpris:trackid"),
                    QVariant::fromValue(QDBusObjectPath(MprisTrackIdPath(state.qwEntryId))));
    // With no current entry the map holds the NoTrack id alone, so no stale title or length goes
    // out.
    if (state.qwEntryId == 0) return metadata;
    // Milliseconds become microseconds: 3000 gives 3000000. The cast makes the variant hold a
    // qlonglong, which Qt sends as a 64-bit D-Bus integer.
    metadata.insert(QStringLiteral("mpris:length"), qlonglong(state.nLengthMs) * 1000);
    metadata.insert(QStringLiteral("xesam:title"), state.strTitle);
    if (!state.strPath.isEmpty())
        metadata.insert(QStringLiteral("xesam:url"),
                        QUrl::fromLocalFile(state.strPath).toString(QUrl::FullyEncoded));
    return metadata;
}

QString MprisPlaybackStatusText(MprisState::Playback ePlayback) {
    switch (ePlayback) {
    case MprisState::Playback::Playing:
        return QStringLiteral("Playing");
    case MprisState::Playback::Paused:
        return QStringLiteral("Paused");
    case MprisState::Playback::Stopped:
        break;
    }
    return QStringLiteral("Stopped");
}

QString MprisLoopStatusText(MprisState::Repeat eRepeat) {
    switch (eRepeat) {
    case MprisState::Repeat::One:
        return QStringLiteral("Track");
    case MprisState::Repeat::All:
        return QStringLiteral("Playlist");
    case MprisState::Repeat::Off:
        break;
    }
    return QStringLiteral("None");
}

// The match is exact, case included: "track" gives nothing.
std::optional<MprisState::Repeat> MprisRepeatFromLoopStatus(const QString& strLoopStatus) {
    if (strLoopStatus == QLatin1String("None")) return MprisState::Repeat::Off;
    if (strLoopStatus == QLatin1String("Track")) return MprisState::Repeat::One;
    if (strLoopStatus == QLatin1String("Playlist")) return MprisState::Repeat::All;
    return std::nullopt;
}

std::optional<int> MprisTempoFromRate(double dRate) {
    // Tested before the clamp, which would turn 0 into 50 per cent and let NaN through to lround.
    if (std::isnan(dRate) || dRate == 0.0) return std::nullopt;
    const double dClamped = std::clamp(dRate, kMprisMinimumRate, kMprisMaximumRate);
    // Rounded, since 1.15 * 100 falls just below 115 and a bare cast would give 114.
    return int(std::lround(dClamped * 100));
}

std::optional<int> MprisVolumeFromDouble(double dVolume) {
    if (std::isnan(dVolume)) return std::nullopt;
    // Unlike a rate, 0 is valid here; -0.2 also gives 0, and 1.5 gives 100.
    return int(std::lround(std::clamp(dVolume, 0.0, 1.0) * 100));
}
