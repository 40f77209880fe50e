// The backups kept in one backup folder: each phone's complete backup (<root>/<udid>), and each
// attempt that did not finish (<root>/.kelm-incoming/<udid> while no backup of that phone runs).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct BackupEntry {
    std::string folder;         // UTF-8 path
    std::string udid;           // the phone the backup came from
    std::string deviceName;     // UTF-8, as the phone named itself
    std::string productType;    // "iPhone12,1"
    std::string productVersion; // "18.4.1"
    int64_t date = 0;           // Unix time, 0 unknown
    uint64_t size = 0;
    bool encrypted = false;
    bool complete = false;      // Status.plist says the backup finished
    bool damaged = false;       // complete, but a file is missing or cut short
    bool failedAttempt = false; // an attempt that stopped (interrupted, cancelled, failed)
};

// Newest first. Reads only the folders' own files; any thread.
std::vector<BackupEntry> ListBackups(const std::string &root);

// The text of the list's 状态 column: 完整, 未完成 (failed attempt), 不完整, 已损坏.
std::string BackupStateText(const BackupEntry &entry);

// Removes one backup folder (and nothing outside root). False when it failed.
bool DeleteBackup(const std::string &root, const BackupEntry &entry);
