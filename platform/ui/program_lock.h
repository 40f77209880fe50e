// The program's own locks. The window thread runs every control update that another thread asks for
// (runOnWindowThread) and may itself take any of these locks, so a thread that waits for the window
// thread while holding one can wait forever. Each lock counts, per thread, how many the thread holds;
// runOnWindowThread checks that the count is 0 before it waits (in debug builds and in tests).
#pragma once

#include <mutex>

namespace platform::ui {

namespace detail {
// Locks of the program the calling thread holds now.
inline thread_local int tProgramLocksHeld = 0;
} // namespace detail

// A std::mutex that the held-lock count sees. Use it with std::lock_guard / std::unique_lock (and
// std::condition_variable_any); never wait for the window thread while holding it.
class ProgramMutex {
public:
    void lock()
    {
        mutex_.lock();
        ++detail::tProgramLocksHeld;
    }
    bool try_lock()
    {
        if (!mutex_.try_lock())
            return false;
        ++detail::tProgramLocksHeld;
        return true;
    }
    void unlock()
    {
        --detail::tProgramLocksHeld;
        mutex_.unlock();
    }

private:
    std::mutex mutex_;
};

// How many ProgramMutex locks the calling thread holds.
inline int programLocksHeld() { return detail::tProgramLocksHeld; }

// Switches the held-lock check of runOnWindowThread (control.h) on or off: on in debug builds, off
// otherwise, and the test main switches it on. Where it is on, a call of runOnWindowThread from
// another thread that holds a ProgramMutex ends the program with a message naming the fault instead
// of waiting. Any thread.
void setHeldLockCheck(bool on);

} // namespace platform::ui
