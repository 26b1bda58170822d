#pragma once
// The program from start to end: the application object, the framework's registries, the main
// window and the event loop. main() passes the desktop's dialogs; the start-up test passes
// scripted ones and a hook that drives the window once it is on screen.
#include <functional>

class TForm1;
class TUIServices;

// Runs until the main window closes and returns the event loop's exit code. AUI none: the
// desktop's own dialogs. AStarted runs once from the event loop after the window has been shown.
int RunProgram(int& argc, char** argv, TUIServices* AUI = nullptr, const std::function<void(TForm1&)>& AStarted = {});
