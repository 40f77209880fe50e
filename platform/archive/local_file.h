// Files on this computer for the app manager: a package read in blocks (for an upload), and a file
// written whole under its final name only once complete (temporary name, fsync, rename), so an
// interrupted export never leaves a half file under the name the user chose. Paths are texts of the
// program (GB18030 bytes), turned into the file system's UTF-8 here. One object per thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::archive {

class FileReader {
public:
    FileReader() = default;
    ~FileReader();
    FileReader(const FileReader &) = delete;
    FileReader &operator=(const FileReader &) = delete;

    bool open(std::string_view path);
    uint64_t size() const { return size_; }
    // Reads up to length bytes; the count read (0 at the end), or -1 on an error.
    int64_t read(void *buffer, uint64_t length);

private:
    int fd_ = -1;
    uint64_t size_ = 0;
};

// Writes bytes to path through path + ".part": written, flushed to the disk, then renamed. False
// (nothing under path changed, the temporary file removed) on any failure, with the system's reason
// in error.
bool writeFileWhole(std::string_view path, std::string_view bytes, std::string &error);

} // namespace platform::archive
