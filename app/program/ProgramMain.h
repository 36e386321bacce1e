// The program's main block, in one place: the program's main calls it, and
// so does the start-time benchmark, which measures the program a clerk
// starts.
#pragma once

#include <functional>
#include <memory>

class IWebBrowser;

struct TProgramStart {
  // The browser window the program registers; unset: the window's library
  // loaded at the first page (TWebBrowserLibrary). A function that answers
  // nullptr registers none.
  std::function<std::unique_ptr<IWebBrowser>()> MakeBrowser;
  // When set: called at the message loop's first turn after the main window
  // showed, and the run ends then with 0 (the start-time benchmark).
  std::function<void()> WhenShown;
};

// Starts the engine, registers the browser window and every module, makes
// the main window (whose create handler opens the database) and runs the
// message loop; answers the program's exit code. The command line is read
// for one thing only: the web engine's start check, run in a process of
// its own.
int RunProgram(int argc, char** argv, TProgramStart start = {});
