// The com.apple.mobilebackup2 endpoint: the phone side of a backup and a restore over DeviceLink, as
// a current phone drives the host (version exchange, Hello, Backup, Restore, then the phone's file
// requests to the host), with the passcode wait of iOS 16.1 and later, and a check after a restore
// that the phone got back exactly what it had backed up. The phone's files come from the profile's
// "backup" member (README.md) and live on in this server across unplug, plug and restart.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace vi {

class Registry;
struct Device;

// Runs on the tunnel's thread until the host disconnects or closes, sends something unreadable,
// the device leaves or the server stops. Does not close fd.
void serveBackup(Registry &registry, const std::shared_ptr<Device> &device, int fd);

// True when line is one of the backup control commands (passcode, backupstate, backupchange);
// then lines / error hold the reply.
bool runBackupControl(Registry &registry, const std::string &line, std::vector<std::string> &lines,
                      std::string &error);

} // namespace vi
