// The program's state in the shapes and units the media-player interfaces use on the bus.
#pragma once

#include "MprisTarget.h"

#include <QString>
#include <QVariantMap>

#include <optional>

inline constexpr double kMprisMinimumRate = 0.5;
inline constexpr double kMprisMaximumRate = 2.0;

// A client names the entry it means by this path, so it differs for every queue entry.
QString MprisTrackIdPath(uint64_t qwEntryId);
QVariantMap MprisMetadata(const MprisState& state);
QString MprisPlaybackStatusText(MprisState::Playback ePlayback);
QString MprisLoopStatusText(MprisState::Repeat eRepeat);
std::optional<MprisState::Repeat> MprisRepeatFromLoopStatus(const QString& strLoopStatus);

// A rate as a tempo in whole per cent within 50 to 200; nothing for a rate that means no tempo
// (0, which asks for a pause, or not a number).
std::optional<int> MprisTempoFromRate(double dRate);
// A volume as whole per cent within 0 to 100; nothing for not a number.
std::optional<int> MprisVolumeFromDouble(double dVolume);
