// The scanner library's own thread. Every call into SANE runs on it, one at
// a time and always on the same thread: backends are not re-entrant, some
// keep per-thread state, and a device that stops answering then holds this
// thread only, never the window's.
//
// The thread starts with the first task and lives until StopScanThread or
// the end of the process; its record is never freed, so that a thread
// still held by a device at exit touches nothing that is gone.
//
// Threads: any.
#pragma once

#include <functional>

// True on the scanner thread.
bool OnScanThread();

// Runs task on the scanner thread and waits until it has run (at once when
// called there; what the task raises is raised here). When the thread is
// held by another task that has run for more than busyMs (a scan, or a
// device that stopped answering), the task is not run and false is
// returned, without waiting longer than that.
bool RunOnScanThread(const std::function<void()>& task, int busyMs = 3000);

// Queues task for the scanner thread and returns at once.
void PostToScanThread(std::function<void()> task);

// True when no task runs or waits on the scanner thread.
bool ScanThreadIdle();

// Runs last on the scanner thread (after the tasks queued before), then
// ends it; waits at most ms for that. False when the thread is still held
// (a device that does not answer): the process may then end without it.
bool StopScanThread(const std::function<void()>& last, int ms);
