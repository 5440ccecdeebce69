// An audio file written as it renders, through libsndfile: 16-bit stereo WAV or FLAC, or Ogg
// Vorbis, chosen by the file name's extension.
//
// The audio goes into a temporary file beside the target, which takes the target's name only
// at Commit: an existing file stays as it was until then, and a render that fails or is
// stopped leaves nothing behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <sndfile.h>

enum class AudioFileFormat { Wav, Flac, OggVorbis };

// The format for a file name: ".wav", ".flac" or ".ogg" in any letter case; none otherwise.
std::optional<AudioFileFormat> AudioFileFormatForPath(const std::filesystem::path& path);

class AudioFileWriter {
public:
    AudioFileWriter() = default;
    AudioFileWriter(const AudioFileWriter&) = delete;
    AudioFileWriter& operator=(const AudioFileWriter&) = delete;
    // Without Commit, the temporary file goes.
    ~AudioFileWriter() { Discard(); }

    // Creates the temporary file for target. False with strError set when it cannot.
    bool Open(const std::filesystem::path& target, AudioFileFormat format, int nSampleRate,
              std::string& strError);
    // Appends nFrames frames, interleaved left and right.
    bool Append(const std::int16_t* pLeftRight, std::uint32_t nFrames, std::string& strError);
    // Finishes the file and puts it in place of the target.
    bool Commit(std::string& strError);
    // Closes and removes the temporary file; nothing when none is open.
    void Discard();

    // The temporary file while one is open, for checks.
    const std::filesystem::path& TemporaryPath() const { return m_tempPath; }

private:
    SNDFILE* m_pFile = nullptr;
    int m_fd = -1;
    std::filesystem::path m_target;
    std::filesystem::path m_tempPath;
};
