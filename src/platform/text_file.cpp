#include "platform/text_file.h"

#include <filesystem>
#include <fstream>

namespace engine {

bool ReadTextFile(const std::string& path, size_t max_bytes, std::string& text, std::string& why) {
    // A folder opens as a stream on Linux and reads as empty.
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        why = "a folder";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        why = "cannot be read";
        return false;
    }
    text.clear();
    char chunk[64 * 1024];
    // One byte past the limit tells a file of exactly the limit from a longer one.
    while (in && text.size() <= max_bytes) {
        in.read(chunk, static_cast<std::streamsize>(sizeof chunk));
        text.append(chunk, static_cast<size_t>(in.gcount()));
    }
    if (in.bad()) {
        why = "cannot be read";
        return false;
    }
    if (text.size() > max_bytes) {
        text.clear();
        why = "larger than " + std::to_string(max_bytes >> 20) + " MiB";
        return false;
    }
    return true;
}

}  // namespace engine
