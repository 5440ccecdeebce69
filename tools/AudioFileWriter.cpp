/*
 * Encodes audio through libsndfile into a temporary file and renames that over the target once it
 * is complete. Calls go Open, then Append as often as needed, then Commit. m_pFile, m_fd and
 * m_tempPath record what is still to be cleaned up: Discard releases whichever are set, and
 * failures after the temporary file exists in Open, or while finishing in Commit, end there. A
 * failed Append leaves the file open for the caller to discard.
 */
#include "AudioFileWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

namespace {

std::string Lowered(std::string text) {
    // std::tolower is undefined for negative values, hence the unsigned char parameter.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

int SndFileFormat(AudioFileFormat format) {
    switch (format) {
    case AudioFileFormat::Wav:
        return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    case AudioFileFormat::Flac:
        return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    case AudioFileFormat::OggVorbis:
        return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    }
    return 0;
}

// The mode a file created by this process gets. mkstemp makes the temporary file readable by
// its owner alone; the finished file should be what any other new file would be.
mode_t NewFileMode() {
    // umask() can report the mask only by replacing it for the whole process; reading it here
    // changes nothing. The value is octal: 0022 gives 0666 & ~022 = 0644.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Umask:", 0) == 0) return 0666 & ~mode_t(std::stoul(line.substr(6), {}, 8));
    return 0644;
}

std::string ErrnoText(int nError) {
    return std::generic_category().message(nError);
}

} // namespace

std::optional<AudioFileFormat> AudioFileFormatForPath(const std::filesystem::path& path) {
    // A file named just ".wav" has no extension to std::filesystem, so it gets no format.
    const std::string extension = Lowered(path.extension().string());
    if (extension == ".wav") return AudioFileFormat::Wav;
    if (extension == ".flac") return AudioFileFormat::Flac;
    if (extension == ".ogg") return AudioFileFormat::OggVorbis;
    return std::nullopt;
}

bool AudioFileWriter::Open(const std::filesystem::path& target, AudioFileFormat format,
                           int nSampleRate, std::string& strError) {
    // Opening again drops an earlier file that was not committed.
    Discard();
    const std::filesystem::path dir = target.parent_path().empty() ? "." : target.parent_path();
    // Hidden, and in the target's folder so that the rename stays on one file system.
    std::string strTemplate = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
    // mkstemp writes the name it chose over the X's in strTemplate, which is why the path is taken
    // from it afterwards.
    const int fd = ::mkstemp(strTemplate.data());
    if (fd < 0) {
        strError = "cannot write " + target.string() + ": " + ErrnoText(errno);
        return false;
    }
    m_tempPath = strTemplate;
    struct stat existing {};
    // The rename puts a new file in place of the old one, so an existing target's permission bits
    // are copied over; 07777 masks off the file type.
    const mode_t mode =
        ::stat(target.c_str(), &existing) == 0 ? existing.st_mode & 07777 : NewFileMode();
    ::fchmod(fd, mode);

    SF_INFO info{};
    info.samplerate = nSampleRate;
    info.channels = 2;
    info.format = SndFileFormat(format);
    // The descriptor stays ours: libsndfile closes it on some failures and not on others.
    m_fd = fd;
    m_pFile = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
    if (!m_pFile) {
        // There is no handle to ask after a failed open; libsndfile keeps that error under a null
        // one.
        strError = "cannot write " + target.string() + ": " + sf_strerror(nullptr);
        Discard();
        return false;
    }
    if (format == AudioFileFormat::OggVorbis) {
        // Vorbis quality 5 of 10, about 160 kbit/s: transparent for most music.
        double dQuality = 0.5;
        // The quality has to be set before the first frame is written.
        sf_command(m_pFile, SFC_SET_VBR_ENCODING_QUALITY, &dQuality, sizeof dQuality);
    }
    m_target = target;
    return true;
}

bool AudioFileWriter::Append(const std::int16_t* pLeftRight, std::uint32_t nFrames,
                             std::string& strError) {
    if (!m_pFile) {
        strError = "no file is open";
        return false;
    }
    // Counts are in frames, not samples: 100 frames read 200 values from pLeftRight. A short write
    // counts as failure.
    if (sf_writef_short(m_pFile, pLeftRight, sf_count_t(nFrames)) != sf_count_t(nFrames)) {
        strError = "cannot write " + m_target.string() + ": " + sf_strerror(m_pFile);
        return false;
    }
    return true;
}

bool AudioFileWriter::Commit(std::string& strError) {
    if (!m_pFile) {
        strError = "no file is open";
        return false;
    }
    const int nClose = sf_close(m_pFile);
    // sf_close frees the handle even when it reports an error, so it is cleared before Discard
    // could close it again.
    m_pFile = nullptr;
    if (nClose != 0) {
        strError = "cannot write " + m_target.string() + ": " + sf_error_number(nClose);
        Discard();
        return false;
    }
    const int nCloseFd = ::close(m_fd);
    // Saved at once, since later calls may change errno.
    const int nCloseError = errno;
    // Linux releases the descriptor even when close fails; a second close could hit a file opened
    // since.
    m_fd = -1;
    if (nCloseFd != 0) {
        strError = "cannot write " + m_target.string() + ": " + ErrnoText(nCloseError);
        Discard();
        return false;
    }
    std::error_code error;
    std::filesystem::rename(m_tempPath, m_target, error);
    if (error) {
        strError = "cannot write " + m_target.string() + ": " + error.message();
        Discard();
        return false;
    }
    // The temporary name is gone now, so a later Discard has nothing to remove.
    m_tempPath.clear();
    return true;
}

void AudioFileWriter::Discard() {
    // libsndfile goes first because closing it may still write to the descriptor.
    if (m_pFile) sf_close(m_pFile);
    m_pFile = nullptr;
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    if (!m_tempPath.empty()) {
        std::error_code ignored;
        std::filesystem::remove(m_tempPath, ignored);
    }
    m_tempPath.clear();
}
