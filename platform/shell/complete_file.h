// Files that appear under their final name only when they are complete: written under a temporary
// name beside the final one, every write and the close checked, synced to the disk, then renamed into
// place. A failure at any step leaves no file under the final name (and no temporary one), so a
// report or a download is never announced and opened half written.
#pragma once

#include <string>
#include <string_view>

namespace platform::shell {

// Writes `bytes` as the whole file at `path` (GBK), replacing what was there. False, with `error`
// set to the failed step and the system's reason ("cannot write (No space left on device)", ASCII),
// when any step failed; the final name is then untouched. Any thread.
bool writeCompleteFile(std::string_view path, std::string_view bytes, std::string &error);

// Makes a file written through `fd` (open for writing) durable under `partPath` and renames it to
// `finalPath` (both UTF-8 file names): fsync, close, rename, then a sync of the folder. The
// descriptor is closed in every case. False, with `error` set and the partial file removed, when a
// step failed. Any thread.
bool finishCompleteFile(int fd, const std::string &partPath, const std::string &finalPath, std::string &error);

} // namespace platform::shell
