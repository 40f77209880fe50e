// The user the program runs as, and whether that user may reach a file: what a permission check of
// the phone daemon's socket needs to say in plain words.
#pragma once

#include <string>

namespace platform::system {

// The login name of the effective user (password database), else "uid <n>".
std::string currentUserName();

// Which part of the way to `path` this user is refused: the first folder on the way it cannot
// enter (search permission), else `path` itself when it cannot be opened for reading and writing,
// else empty (allowed, or the path does not exist: the caller checks existence itself).
std::string firstRefusedOnPath(const std::string &path);

} // namespace platform::system
