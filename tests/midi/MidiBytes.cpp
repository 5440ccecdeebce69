/*
 * Writes bytes to a temporary file for the object's lifetime; process id and an atomic counter
 * keep the names of processes and objects apart.
 */
#include "MidiBytes.h"

#include <atomic>
#include <fstream>
#include <unistd.h>

TempMidiFile::TempMidiFile(const Bytes& content) {
    static std::atomic<int> counter{0};
    m_path =
        std::filesystem::temp_directory_path() /
        ("tonvelo-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".mid");
    std::ofstream out(m_path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(content.data()), std::streamsize(content.size()));
}

TempMidiFile::~TempMidiFile() {
    // With an error_code, a failed removal cannot throw out of the destructor.
    std::error_code ignored;
    std::filesystem::remove(m_path, ignored);
}
