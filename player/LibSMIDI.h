// The song holder: the file model and the player of the song the window has open.
//
// Threads: every call here is made on the one thread that owns the holder (the window's, the
// queue's or a tool's main thread). The player's timer thread only reads the song; the note
// callback runs there.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "MidiFile.h"
#include "MidiPlay.h"

// How to play the song: everything that starting playback takes.
struct PlayOptions {
    std::uint32_t dwPosition = 0; // ms into the song
    int nVolumePercent = 100;     // 0-100, for melody and accompaniment alike
    std::uint16_t wTempo = 100;   // per cent, 50-200
    std::int16_t nKeyOffset = 0;  // semitones
    // The output devices, one port each (tracks named for the second port go to the second);
    // empty for the mapper. At most MidiPlay::kMaxPorts are used.
    std::vector<std::uint32_t> devices;
    MidiPlay::NoteCallback pfnNoteCallback = nullptr;
    void* pCallbackData = nullptr;
    // Which rows sound; without one the player keeps what it has (a new song: all of them).
    // The command line mutes and solos channels of every track: MuteSoloState::kEveryTrack.
    std::optional<MuteSoloState> muteSolo;
    // An A-B loop in song ms; without one the player keeps what it has (a new song: none).
    struct Loop {
        std::uint32_t dwStart = 0, dwEnd = 0;
    };
    std::optional<Loop> loop;
    bool bSongVolumes = false; // see MidiPlay::SetSongVolumes
    bool bPitchBend = false;   // see MidiPlay::SetPitchBend
};

struct PlayResult {
    enum class Outcome {
        Started,
        // An output is getting ready: nothing started. Play again once the ready callback of
        // MidiOut.h has come.
        NotReady,
        // No port opened: the song stays stopped at the requested position.
        NoOutput,
        NoSong,
    };
    Outcome outcome = Outcome::NoSong;
    // One line per port that did not open, "device name: reason", each ending in a newline;
    // empty when every port opened. Also set for a song that started on its other ports.
    std::string strFailures;
};

class LibSMIDI {
public:
    LibSMIDI() = default;
    LibSMIDI(const LibSMIDI&) = delete;
    LibSMIDI& operator=(const LibSMIDI&) = delete;
    virtual ~LibSMIDI() { Release(); }

    // Replaces the song. On failure both objects stay, the player without a song.
    int Load(const std::filesystem::path& path);
    // Loads the next song while the current one plays or has run out, keeping its output ports
    // open for the next song: nothing is closed or reset, no port is registered anew, nothing
    // waits for a queue to drain. The notes still sounding end with note-offs. The next Play
    // with the same devices sends to the kept ports (from the start, putting back the
    // instruments the earlier songs set); a Play with other devices closes them first. On
    // failure (1) the current song, its player and its ports stay as they were.
    int LoadNext(const std::filesystem::path& path);
    // False when an output of the options is getting ready (and now asked to): Play would
    // answer NotReady. Lets a caller keep what it would give up for the song until then.
    static bool IsOutputReady(const PlayOptions& options);
    // Sets the player up as the options say and starts it; see PlayResult.
    PlayResult Play(const PlayOptions& options);
    // Stops and closes the ports, kept ones too.
    void Stop();
    void SetTempo(std::uint16_t wTempo);
    bool IsPlaying() const;
    std::uint32_t GetPosition() const;
    std::uint32_t GetLength() const;

    bool HasSong() const { return m_pFile && m_pPlay; }
    // Deletes the player (stopping it and closing its ports), then the file it reads.
    void Release();

    // Reads a song file into a fresh model, answering as MidiFile::Load. Load and LoadNext hold
    // nothing of the new song while it runs. Without one the file is read right here; the
    // window gives one that reads large files on another thread while its events go on, and
    // which may then run the holder's other calls (a Load among them) before it returns.
    using SongFileReader = std::function<int(MidiFile& file, const std::filesystem::path& path)>;
    SongFileReader m_fnReadSongFile;

    std::unique_ptr<MidiFile> m_pFile;
    std::unique_ptr<MidiPlay> m_pPlay;

private:
    int ReadSongFile(MidiFile& file, const std::filesystem::path& path) const;
};
