// A listening session in the main window: the queue of songs that play one after another, kept
// across runs and reachable over MPRIS. It opens the queue's songs in the window's song holder,
// hands the open ports from one song to the next, skips and marks a song that does not open,
// and answers the media-player service. The window keeps its own controls; this class drives
// them the way the user would.
#pragma once

#include "MprisTarget.h"
#include "PlayQueue.h"
#include "SongArgumentExpander.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class CTonveloDlg;
class MprisService;
class PlaylistWindow;
class QMessageBox;
class QueueStore;

class ListeningSession : public QObject, public MprisTarget {
    Q_OBJECT
public:
    struct Places {
        QString strQueueFile;    // the kept queue; QueueStore::DefaultQueueFile()
        QString strSettingsFile; // QueueStore::DefaultSettingsFile()
        bool bOnSessionBus = true;
    };

    // Attaches itself to the window, which must outlive it.
    ListeningSession(CTonveloDlg& dlg, const Places& places);
    ~ListeningSession() override;

    // Restores the kept queue and opens its current song (not played); files named on the
    // command line replace it instead. Runs once the window's event loop does.
    void Start(const QStringList& startFiles);

    // Open, drops and the command line: the queue becomes what the paths name and its first
    // song opens. One plain file takes the window's own Open path, its message included;
    // anything else is read off the window's thread.
    void ReplaceWith(const QStringList& paths);
    // Appends (row -1) or inserts what the paths name, read off the window's thread.
    void InsertAt(int row, const QStringList& paths);

    // The refresh timer: the song has run out. False when playback should stop as it does
    // without a queue.
    bool OnSongEnded();
    // The refresh timer, every 100 ms.
    void OnRefresh();

    void Next();
    void Previous();
    // Opens and plays the row (a double click in the playlist).
    void PlayRow(std::size_t row);
    // "Playlist..." and Ctrl+L: the playlist window, made the first time.
    void ShowPlaylist();
    PlaylistWindow* Playlist() const { return m_pPlaylist.get(); }
    // Moves the song to the position: while it plays Pause, move, Play; else the slider and
    // the panel show it and Play starts there.
    void SeekTo(uint32_t dwPositionMs);
    bool IsPaused() const { return m_bPaused; }
    // Paths are still being read for the queue.
    bool Reading() const { return m_expander.Busy(); }

    PlayQueue& Queue() { return m_queue; }
    const PlayQueue& Queue() const { return m_queue; }
    MprisService* Mpris() const { return m_pMpris.get(); }
    // What was left out of the latest paths read, as told to the user; empty when nothing.
    QString SkippedText() const { return m_strSkipped; }

    // MprisTarget.
    MprisState MprisSnapshot() const override;
    void MprisPlay() override;
    void MprisPause() override;
    void MprisPlayPause() override;
    void MprisStop() override;
    void MprisNext() override { Next(); }
    void MprisPrevious() override { Previous(); }
    void MprisSeek(int64_t nPositionMs) override;
    QString MprisOpenFile(const QString& strPath) override;
    void MprisSetTempo(int nPercent) override;
    void MprisSetVolume(int nPercent) override;
    void MprisSetRepeat(MprisState::Repeat eRepeat) override;
    void MprisSetShuffle(bool bShuffle) override;
    void MprisRaise() override;
    void MprisQuit() override;

private:
    enum class Move { Forward, Backward, FromCurrent };
    // What asked for the song: a song that ran out leaves the focus where the user has it.
    enum class Cause { User, SongEnd };
    // Opens row, and on failure marks it and moves on the same way; plays it when bPlay. False
    // when no song of the queue opened, after which playback has stopped with the message.
    bool OpenFrom(std::optional<std::size_t> row, Move move, bool bPlay, Cause cause = Cause::User);
    // Loads the path into the window's song holder, keeping the ports of a playing song;
    // the old song stays when it does not load.
    bool LoadSong(const QString& strPath, bool bKeepPorts);
    void StopWithNothingPlayable();
    void ConnectWindow();
    void ReplaceWithSources(QueueSources sources);
    void TellSkipped(const QueueSources& sources);
    void Play();
    void ShowSkipped();
    void FocusPlay();
    // Where the song is, or where Play starts it while it does not play.
    uint32_t PositionMs() const;

    CTonveloDlg& m_dlg;
    PlayQueue m_queue;
    std::unique_ptr<QueueStore> m_pStore;
    SongArgumentExpander m_expander;
    std::unique_ptr<MprisService> m_pMpris;
    // A child of the window, so that it takes input while the window runs its modal loop; it
    // goes before the queue it shows.
    std::unique_ptr<PlaylistWindow> m_pPlaylist;
    QString m_strSettingsFile;
    bool m_bPaused = false;
    // While a song file is read: the window's timers run meanwhile, and the song that ends
    // then gives way to the one being read instead of moving the queue on.
    bool m_bLoadingSong = false;
    // The rows that ran out at once, having nothing to play, since a song that had something;
    // the queue stops when it comes back to one of them instead of going round them for ever.
    std::set<std::size_t> m_emptyEndedRows;
    bool m_bSeeking = false;
    bool m_bSeekQueued = false; // a seek of the position slider waits in the event queue
    QString m_strSkipped;
    QPointer<QMessageBox> m_pSkippedBox;
};
