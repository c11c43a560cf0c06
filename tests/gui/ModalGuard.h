// The guard against modal windows in the window tests. In every Qt Test program a timer watches
// for a modal window (message box, dialog) while no test expects one: it fails the running test
// with the window's text and closes the window, so that a box nobody answers ends the test at
// once instead of leaving it waiting. A test that opens modal windows on purpose, and answers
// them itself, holds a TExpectModal for that stretch (TModalWatcher and TEditorCloser hold one).
// Threads: main thread only.
#pragma once

class TExpectModal {
 public:
  TExpectModal();
  ~TExpectModal();
  TExpectModal(const TExpectModal&) = delete;
  TExpectModal& operator=(const TExpectModal&) = delete;
};
