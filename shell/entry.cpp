// Process entry: a GUI entry point on Windows, main elsewhere. The player takes
// no command line.
#include "shell/player.h"

#ifdef _WIN32
#include <windows.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) { runPlayer(instance); }
#else
int main() { runPlayer(nullptr); }
#endif
