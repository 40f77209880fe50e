// Process start and end: the main window's creation sequence, its close request, the close icon's
// immediate exit, and the release of the program's globals at exit.
#pragma once

#include <chrono>

struct MainWindow;

// How long the end of the program waits for the device thread to stop (a refresh running to its
// end included): short enough that closing the window ends the program within two seconds whatever
// a device does.
inline constexpr std::chrono::milliseconds kDeviceThreadStopLimit{1500};

// Ends the program at once with `exitCode` (the close icon, the tester window's exit, a missing
// device library): the device thread is stopped first, then exit handlers run. When the device
// thread cannot be stopped within kDeviceThreadStopLimit, the process ends without exit handlers.
// Returns only under a test's end-program handler. Window thread.
void EndKelmTools(int exitCode);

// Creates the main window, attaches every handler and runs the creation sequence to its end before
// any event is handled. Returns the window, shown unless start-up hid it; nullptr when start-up ended
// the program (a missing device library) under a test's end-program handler.
MainWindow *CreateMainWindow();

// The creation sequence (settings, the device libraries, the device thread, the header pictures, the
// emptied log). Window thread. False when it ended the program (which returns only under a test's
// end-program handler).
bool RunMainWindowCreation(MainWindow &window);

// The main window's close request: stops the session and disconnects, logging both results, on a
// thread of its own (device_close.h), so the window closes at once whatever the device does; never
// refuses the close. The end of the program (FinishKelmTools) waits for it within its limit.
void CloseDeviceOnExit();

// Releases the device record and the other globals; registered to run once at program exit.
void ReleaseGlobals();

// After the event loop has ended (the main window closed): waits for the close request's session
// ends, stops the device thread, then gives 0 for the process to return (exit handlers run). When
// both cannot be done within kDeviceThreadStopLimit, the process ends at once, as EndKelmTools does.
int FinishKelmTools();

// Process entry: creates the globals, registers ReleaseGlobals, creates the main window and runs the
// event loop; returns 0 when the main window has been closed.
int RunKelmTools();
