// libFuzzer target: what a phone sends during a backup or restore, and what a backup folder holds.
// The first byte picks the reader:
//   0: one DeviceLink message body (decodeDeviceLinkMessage)
//   1: a whole stream from the phone, answered by BackupLink into a scratch folder: messages, file
//      blocks, paths that try to leave the folder (none may be written outside it)
//   2: a backup file (Info.plist / Status.plist / Manifest.plist) and a Manifest.db row's blob
// Nothing may crash, leak or write outside the scratch folder. Run by scripts/fuzz.
#include "backup_folder.h"
#include "backup_link.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

class MemoryStream : public amd::backup::ServiceStream {
public:
    MemoryStream(const char *data, std::size_t size) : data_(data), size_(size) {}
    bool sendAll(const void *, std::size_t) override { return true; }
    bool receiveSome(void *out, std::size_t n, std::size_t &got, int) override
    {
        if (at_ >= size_)
            return false; // the phone hung up
        got = std::min(n, size_ - at_);
        std::memcpy(out, data_ + at_, got);
        at_ += got;
        return true;
    }

private:
    const char *data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

const std::string &scratch()
{
    static const std::string folder = [] {
        char name[] = "/tmp/kelm-backup-fuzz-XXXXXX";
        const char *made = mkdtemp(name);
        return std::string(made ? made : "/tmp");
    }();
    return folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 1024 * 1024)
        return 0;
    const char *body = reinterpret_cast<const char *>(data + 1);
    const std::size_t n = size - 1;
    switch (data[0] % 3) {
    case 0:
        amd::backup::decodeDeviceLinkMessage(body, n);
        break;
    case 1: {
        const std::string base = scratch() + "/base";
        std::filesystem::create_directories(base);
        MemoryStream stream(body, n);
        amd::backup::BackupLink link(stream, base, [](const amd::backup::LinkProgress &) { return true; });
        link.serve(0, 0);
        std::error_code ec;
        for (const auto &e : std::filesystem::directory_iterator(scratch(), ec))
            if (e.path().filename() != "base")
                std::abort(); // written outside the folder the phone's paths are confined to
        std::filesystem::remove_all(base, ec);
        break;
    }
    default: {
        plist_t node = amd::backup::plistFromBytes(body, n);
        if (node)
            plist_free(node);
        uint64_t recorded = 0;
        amd::backup::sizeOfManifestBlob(body, n, recorded);
        break;
    }
    }
    return 0;
}
