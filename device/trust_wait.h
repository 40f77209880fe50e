// Waiting for the user to answer "Trust this computer?" on the phone. A phone that is locked, or
// that shows the dialog, refuses to pair; instead of leaving the user to replug, the device thread
// keeps the arrival open: it goes on with pairing, session and reading as soon as usbmuxd reports
// the device paired (or a retried pairing succeeds), and gives up on a departure, a "Don't Trust"
// or after a time limit, with one log line each. Nothing here blocks: the device thread's run loop
// keeps delivering notifications, and the window thread is never involved beyond log lines.
#pragma once

#include <chrono>
#include <cstdint>

// Starts waiting for device `handle`, whose pairing was just refused with pairResult
// (kAMDPasswordProtectedError or kAMDPairingDialogResponsePendingError; any other result starts
// nothing and returns false). Logs the line that tells the user what to do. onTrusted runs (on
// the device thread) once the device is paired. Device thread only.
bool BeginTrustWait(uint32_t handle, int32_t pairResult, void (*onTrusted)(uint32_t handle));

// Starts waiting for device `handle`, restarted and not unlocked since (its session was refused with
// kAMDPasswordProtectedError although it is paired): logs the line asking the user to unlock it and
// retries the session, within the same time limit; onSession runs (device thread) once a session
// has started. Device thread only.
bool BeginUnlockWait(uint32_t handle, void (*onSession)(uint32_t handle));

// usbmuxd reported the device paired. Device thread only.
void OnTrustWaitPaired(uint32_t handle);
// The device left: a wait for it ends with a line. Device thread only.
void OnTrustWaitDeparture(uint32_t handle);

// Due retries and the time limit; call it whenever the run loop returns. Device thread only.
void TrustWaitTick();
// How long the device thread's run loop may sleep before TrustWaitTick is due again.
std::chrono::milliseconds TrustWaitSleep();

// The time limit of a wait (2 minutes); tests shorten it. Any thread.
void SetTrustWaitLimit(std::chrono::milliseconds limit);
