// Ending a process by its executable name, as the competing-tool blocker needs it.
#pragma once

#include <span>
#include <string_view>

// Ends at most one process whose executable name equals `name` (GBK, e.g. "i4Tools.exe"), letter
// case ignored: the first in the system's process order. A process run by Wine is found by its
// Windows program name. The program itself is never ended. Returns whether a process was ended;
// false for an empty name, when none runs, and when it cannot be ended (another user's process).
// Does not wait for the process to go. Window thread (any thread is safe).
bool TerminateProcessByName(std::string_view name);

// TerminateProcessByName for each of `names` at the same moment, the process table walked once for
// all of them. `ended[i]` tells whether a process named `names[i]` was ended.
void TerminateProcessesByName(std::span<const std::string_view> names, std::span<bool> ended);

// Whether the calls above come again every few milliseconds (a repeat box is ticked): the process
// table then keeps open what it reads again at every call, and closes it when told they stop.
void SetTerminationRepeating(bool repeating);
