// The Qt event loop plugged into the main-thread dispatcher (medialib/MainThread.h): a call queued
// by a worker wakes the loop with a queued call that runs the pending main-thread calls, and every
// wait of the main thread for a media thread keeps processing Qt events, so a worker waiting in
// RunOnMain is served also while a modal message box runs its own loop.
//
// Threads: install and remove on the main thread, with the QApplication alive.
#pragma once

// Makes the calling thread the dispatcher's main thread and plugs the running QCoreApplication
// in. Calling it again does nothing more.
void InstallQtMainThreadDispatcher();
// Unplugs the Qt event loop (before the QCoreApplication goes away).
void RemoveQtMainThreadDispatcher();
