// The UI thread: processing pending window messages during long waits, and
// handing work to the UI thread from workers. With a Qt application object the
// work runs from Qt's event loop; without one, from ProcessPendingMessages.
#pragma once

#include <exception>
#include <functional>

namespace platform {

// True on the UI thread: the thread of the Qt application object, or, before
// one exists, the thread that started the program.
bool IsUIThread();

// Lets the UI thread handle what is waiting: Qt's pending events and work
// posted to the UI thread. Does nothing on other threads.
void ProcessPendingMessages();

// Queues the work to run later on the UI thread; returns at once.
void PostToUIThread(std::function<void()> work);

// Runs the work on the UI thread and waits for it; on the UI thread itself it
// runs at once. An exception of the work is raised again in the caller.
void RunOnUIThreadAndWait(const std::function<void()>& work);

// Work posted to the UI thread that raises hands its exception to this
// handler (the program's top-level one). Without one, the message is shown
// through the presenter in force, and EAbort is dropped silently.
void SetUIExceptionHandler(std::function<void(std::exception_ptr)> handler);

// Sleeps on the calling thread; on the UI thread, pending messages are
// processed about every 10 ms of the sleep so that windows stay live.
void SleepProcessingMessages(int milliseconds);

// Runs the work and waits for it. Called on the UI thread, the work runs on
// a thread of its own while the UI thread, about every 20 ms, lets in what
// is waiting but the user's input (the windows paint, work posted to the UI
// thread runs; keys and clicks wait until the work is done). Elsewhere the
// work runs on the calling thread. An exception of the work is raised again
// in the caller.
void RunBesideUIThread(const std::function<void()>& work);

}  // namespace platform
