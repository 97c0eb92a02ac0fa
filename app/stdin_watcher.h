#pragma once
// --exit-with-stdin: the end of standard input stops the program as SIGTERM
// does, so an editor started by the menu-bar app never outlives it (the app
// holds the pipe's writing end open and writes nothing).

namespace app {

// Starts a detached thread that reads standard input and throws it away;
// at its end, or at a read error, it sends SIGTERM to this process. False
// when the thread could not be started.
bool start_stdin_watcher();

}  // namespace app
