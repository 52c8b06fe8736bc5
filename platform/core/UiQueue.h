// Handing work from any thread to the user-interface thread.
//
// Worker threads never touch windows or views; they post a task here and the
// user-interface thread runs it. The dispatcher is pluggable: the windowing
// layer installs one that turns each task into a queued event of its event
// loop. Without a dispatcher, tasks wait in a process-wide queue until the
// user-interface thread drains it with ProcessPostedTasks (what the tests and
// the command-line tools do).
#pragma once

#include <functional>

using TUiTask = std::function<void()>;
using TUiDispatcher = std::function<void(TUiTask)>;

// Thread-safe. Never runs the task inside the call.
void PostToMainThread(TUiTask task);

// Installs a dispatcher (empty: back to the built-in queue). Tasks already in
// the built-in queue stay there.
void SetUiDispatcher(TUiDispatcher dispatcher);

// Runs the tasks of the built-in queue in posting order, including tasks
// posted while it runs; returns how many ran. Call on the user-interface
// thread only.
int ProcessPostedTasks();
// Number of tasks waiting in the built-in queue.
int PendingPostedTasks();
