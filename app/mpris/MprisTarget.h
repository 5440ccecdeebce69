// What the media-player service on the session bus sees of the program and asks of it. The
// window implements it; the service speaks D-Bus units outside and the window's units here
// (milliseconds, per cent), so the window needs to know nothing of D-Bus.
#pragma once

#include <QString>

#include <cstdint>

struct MprisState {
    enum class Playback { Stopped, Playing, Paused };
    enum class Repeat { Off, One, All };

    Playback ePlayback = Playback::Stopped;
    int64_t nPositionMs = 0;
    int64_t nLengthMs = 0;
    // Unique for each queue entry for the whole run, so that a client's position request for an
    // entry that has gone since can be told apart; 0 while no entry is current.
    uint64_t qwEntryId = 0;
    QString strTitle;
    QString strPath; // local file path of the current entry
    Repeat eRepeat = Repeat::Off;
    bool bShuffle = false;
    int nTempo = 100;  // per cent, 50 to 200
    int nVolume = 100; // per cent, 0 to 100
    bool bCanNext = false;
    bool bCanPrevious = false;
    bool bCanPlay = false; // also whether it can pause: there is a song to play
    bool bCanSeek = false;
};

// Every command goes the way the window's own control for it goes, and the window shows it.
// All are called on the window's thread from its event loop; none may run a nested event loop
// (no modal box): a failure the user should hear of goes back to the caller as text instead.
class MprisTarget {
public:
    virtual ~MprisTarget() = default;

    // The state right now; called for every property a client reads, so it must be cheap.
    virtual MprisState MprisSnapshot() const = 0;

    virtual void MprisPlay() = 0;
    virtual void MprisPause() = 0;
    virtual void MprisPlayPause() = 0;
    virtual void MprisStop() = 0;
    virtual void MprisNext() = 0;
    virtual void MprisPrevious() = 0;
    // Moves to a position within the current song, 0 to its length.
    virtual void MprisSeek(int64_t nPositionMs) = 0;
    // Loads the file into a new model and, only when it loads, replaces the queue with it and
    // plays it. Returns an empty text on success, otherwise what went wrong, with nothing
    // changed.
    virtual QString MprisOpenFile(const QString& strPath) = 0;
    virtual void MprisSetTempo(int nPercent) = 0;  // 50 to 200
    virtual void MprisSetVolume(int nPercent) = 0; // 0 to 100
    virtual void MprisSetRepeat(MprisState::Repeat eRepeat) = 0;
    virtual void MprisSetShuffle(bool bShuffle) = 0;
    virtual void MprisRaise() = 0;
    virtual void MprisQuit() = 0;
};
