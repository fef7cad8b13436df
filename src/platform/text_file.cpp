#include "platform/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace engine {

bool ReadTextFile(const std::string& path, size_t max_bytes, std::string& text, std::string& why) {
    // Opened without waiting: a FIFO with no writer would otherwise block the start for ever. What
    // is not a regular file (a FIFO, a device, a socket) is refused before a byte is read; a folder
    // opens on Linux and would read as empty.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        why = "cannot be read";
        return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) ? "a folder" : "not a regular file (a FIFO, a device)";
        ::close(fd);
        return false;
    }
    text.clear();
    char chunk[64 * 1024];
    // One byte past the limit tells a file of exactly the limit from a longer one.
    while (text.size() <= max_bytes) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            why = "cannot be read";
            return false;
        }
        if (n == 0) break;
        text.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    if (text.size() > max_bytes) {
        text.clear();
        why = "larger than " + std::to_string(max_bytes >> 20) + " MiB";
        return false;
    }
    return true;
}

}  // namespace engine
