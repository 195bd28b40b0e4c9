#pragma once
// The program's global state. Everything here is created by InitializeGlobals and
// released by ReleaseGlobals, both on the UI thread, and nowhere else.
//
// Who may touch what:
//  - StateLock: the variable is emptied by InitializeGlobals and ReleaseGlobals and
//    set by OnWindowCreated (the command line sets it before its first task), all
//    while no recording thread exists; recording threads only read it. The mutex it
//    holds guards every change of TaskCount (claiming a slot) and every write to
//    the recording list. It is never held across a wait, a web request or a player
//    call, and no other lock is taken while it is held. The UI thread never waits
//    for it: recording threads hand list changes to the UI thread with queued calls.
//  - CurrentStreamUrl: UI thread only. A starting recording is handed its own copy,
//    so a later submit cannot change the address of a recording in progress.
//  - LastThreadHandle: written on the UI thread when a recording task starts, read
//    by recording threads; atomic.
//  - TaskCount: the number of recording slots held right now, by recordings that
//    start, record, or wait to reconnect (0 to 50). Changed only under StateLock
//    (tasks claim and give back slots holding it), through the engine
//    (recorder/recorder.h), which also holds its own mutex for every change; read
//    without a lock by tests; atomic, so those reads are race-free.

#include <atomic>
#include <cstdint>
#include <string>

#include "shell/locks.h"

namespace liverec {

extern Lock StateLock;
extern std::string CurrentStreamUrl;               // code page 936 text
extern std::atomic<std::int32_t> LastThreadHandle;
extern std::atomic<int> TaskCount;                 // slots held now (slots count from 1)

// The window's player is a global of the window's own (window/window_globals.h),
// so that the command line never loads the player.
// The pools of 50 downloaders and of their 50 connections belong to the engine
// (recorder/recorder.h), which CreatePools (shell/recording.h) makes for
// InitializeGlobals and ReleasePools releases for ReleaseGlobals once
// EndRecordings has ended every recording.

// Creates the globals, in this order: StateLock empty (OnWindowCreated creates the
// critical section), the engine's pools of downloaders and
// connections, then CurrentStreamUrl empty, LastThreadHandle 0 and TaskCount 0.
// Runs on the UI thread before any window exists.
void InitializeGlobals();

// Releases the globals, in this order: the storage of StateLock, CurrentStreamUrl, the engine's pool of downloaders, then its pool of
// connections. Runs once on the UI thread when the program ends, after the window
// has closed and while the application object still exists.
void ReleaseGlobals();

}  // namespace liverec
