// The process table: finding a running process by its executable name and ending it. The program
// uses it to end competing device managers, which run as native programs or under Wine.
//
// Names are GBK texts, as everywhere in the program; they are compared with the system's process
// names (UTF-8 file names) after conversion, letter case ignored for the ASCII letters only, so a
// multi-byte character never equals another one.
#pragma once

#include <span>
#include <string_view>
#include <sys/types.h>

namespace platform::process {

// The executable name of a process is matched in two forms: its command name as the kernel keeps it
// (at most 15 bytes), and the last component of its first argument, split at '/' or '\' (a Windows
// program run by Wine carries "C:\...\name.exe" there).
//
// Ends the first process in table order (ascending process id) whose executable name equals `name`,
// ASCII letter case ignored, with the kill signal, without waiting for it. The calling program itself,
// processes that have already ended (zombies waiting to be reaped) and processes already on their way
// out (a kill signal pending, as after an earlier call) are never targets. At most one process per
// call; further processes of the same name are left for the next call.
//
// Returns true when the signal was delivered to the target. False when `name` is empty, when no
// process matches, and when the first match cannot be ended (another user's process: no rights; the
// call stops there, as with any target). A match that vanishes, ends or has its id taken over by a
// new process while the table is walked is passed over: a process is signalled only after it has been
// found again, alive and still matching, so a process id taken over by a new process is never
// signalled by mistake. Nothing is reported. Never waits on the target.
//
// Cost: one listing of /proc per call. What was read of a process is kept while it lives: a process
// the table did not hold before (or whose id now belongs to another process) has its names read at
// once; a known one has its command name read again 90 ms after the last read, a slice of the table
// per call (with calls every 10 ms, each call reads about a ninth of the table, and no name is older
// than 100 ms). A process that renamed itself (exec, or Wine naming it after the Windows program) is
// therefore found by its new name within that time, not necessarily at the very next call. Its first
// argument is read again when its command name changed; a process that rewrites its first argument
// and keeps its command name is judged by the argument it had when first read. Whatever the kept
// names say, a process is signalled only after it has been found again, alive and matching (above).
// While calls repeat (setRepeatedWalks), reading a name again is one read of a file kept open.
// Any thread; calls are serialised.
bool terminateFirstProcessNamed(std::string_view name);

// terminateFirstProcessNamed for each of `names` with one listing of the table, so that callers that
// end several programs at the same moment pay for one walk. `ended[i]` tells whether a process named
// `names[i]` was ended; at most one process per name.
void terminateFirstProcessesNamed(std::span<const std::string_view> names, std::span<bool> ended);

// Tells the table whether calls come again every few milliseconds (a repeat timer runs). While they
// do, the "comm" file of each process read is kept open, so that reading the name again costs one
// read instead of an open, a read and a close; this takes a descriptor and about 4 KiB of kernel
// memory per process, for at most 4,096 processes (the others are read as before). The kept files take
// descriptor numbers from FD_SETSIZE (1024) up, so that the numbers below stay free for sockets that
// libraries wait on with select(); the soft descriptor limit is raised towards the hard one to make
// room for them (programs started meanwhile inherit it), and put back when calls stop repeating, which
// also closes every kept file. With no room (a hard limit of 1024) names are read as before.
// Any thread.
void setRepeatedWalks(bool repeating);

// Puts back the soft descriptor limit the program was started with, if setRepeatedWalks raised it and
// nothing changed it since. For a child process between fork and exec, so that the programs this one
// starts get the session's limit (programs that wait with select() count on 1024); async-signal-safe.
void restoreSessionFileLimit();

// The process id of the first process that terminateFirstProcessNamed would try to end, or 0 when
// there is none. Ends nothing. For tests and diagnostics.
pid_t findFirstProcessNamed(std::string_view name);

} // namespace platform::process
