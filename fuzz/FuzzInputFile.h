// The fuzz input as a file: the reader opens it by name like any user's file, so it is written
// to an anonymous in-memory file (or, where that is missing, an unlinked temporary one).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

class FuzzInputFile {
public:
    FuzzInputFile() {
        m_fd = memfd_create("fuzz-input.mid", MFD_CLOEXEC);
        if (m_fd < 0) {
            char name[] = "/tmp/fuzz-input-XXXXXX";
            m_fd = mkstemp(name);
            if (m_fd < 0) Die("no temporary file");
            unlink(name);
        }
        m_path = "/proc/self/fd/" + std::to_string(m_fd);
    }
    FuzzInputFile(const FuzzInputFile&) = delete;
    FuzzInputFile& operator=(const FuzzInputFile&) = delete;
    ~FuzzInputFile() { close(m_fd); }

    const std::string& Path() const { return m_path; }

    void Write(const std::uint8_t* data, std::size_t size) {
        if (ftruncate(m_fd, 0) != 0) Die("ftruncate");
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = pwrite(m_fd, data + done, size - done, off_t(done));
            if (n <= 0) Die("pwrite");
            done += std::size_t(n);
        }
    }

private:
    [[noreturn]] static void Die(const char* what) {
        std::fprintf(stderr, "fuzz input file: %s\n", what);
        std::abort();
    }

    int m_fd = -1;
    std::string m_path;
};
