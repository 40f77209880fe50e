// Where backups are kept: ~/.local/share/KelmTools/Backups unless the user chose another folder in
// the 备份与恢复 window. The choice is kept in the program's data folder (backup.ini), not in the
// user's settings file, whose keys are the program's own.
#pragma once

#include <string>
#include <string_view>

// The folder (UTF-8 path, no trailing separator), created if missing.
std::string BackupLocation();
// Remembers a new folder (UTF-8 path). False when it cannot be created or written to.
bool SetBackupLocation(std::string_view folder);
