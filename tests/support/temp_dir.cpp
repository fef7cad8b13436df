/*
 * Makes a uniquely named folder per TempDir, deleted again on destruction, and collects engine log
 * lines in a LogCapture while it lives.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <stdexcept>

#include "platform/log.h"

namespace testing_support {

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "driftace-test-XXXXXX").string();
    // mkdtemp overwrites the X characters in place, so path_ is taken only afterwards.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    // With an error_code, a failed removal does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

LogCapture::LogCapture() {
    engine::Log::SetCapture(
        [](std::string_view line, void* self) { static_cast<LogCapture*>(self)->lines_.emplace_back(line); }, this);
}

LogCapture::~LogCapture() { engine::Log::SetCapture(nullptr, nullptr); }

bool LogCapture::Contains(const std::string& line) const {
    for (auto& l : lines_)
        if (l == line) return true;
    return false;
}

}  // namespace testing_support
