// The song holder: the file model and the player of the song the window has open.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "MidiFile.h"
#include "MidiPlay.h"

class LibSMIDI {
public:
    LibSMIDI() = default;
    LibSMIDI(const LibSMIDI&) = delete;
    LibSMIDI& operator=(const LibSMIDI&) = delete;
    virtual ~LibSMIDI() { Release(); }

    // Replaces the song. On failure both objects stay, the player without a song.
    int Load(const std::filesystem::path& path);
    void Stop();
    void SetTempo(std::uint16_t wTempo);
    bool IsPlaying() const;
    std::uint32_t GetPosition() const;
    std::uint32_t GetLength() const;

    bool HasSong() const { return m_pFile && m_pPlay; }
    // Deletes the player (stopping it), then the file it reads.
    void Release();

    std::unique_ptr<MidiFile> m_pFile;
    std::unique_ptr<MidiPlay> m_pPlay;
};
