#pragma once
// songplay's terminal: keys read one by one without echo, one status line
// redrawn in place on stderr, and the signals that end playing. The terminal
// is put back as it was on every way out: a normal end, a quit signal, a
// crash.
#include <string>
#include <vector>

// True when stdin and stderr are both terminals: only then are keys read and
// the status line drawn.
bool consoleIsInteractive();

// SIGINT, SIGTERM and SIGHUP ask playing to end (quitRequested()); a crash
// puts the terminal back before the process ends.
void installSignalHandlers();
bool quitRequested();

// Keys one by one, unechoed; Ctrl-C still raises SIGINT.
void startKeyboard();
void stopKeyboard();
// A key songplay answers.
struct Key {
    enum Kind { quit, pause, back, forward, toggle, help } kind;
    int channel = 0;  // toggle: the digit, the Channel it mutes or unmutes
};
// The keys pressed since the last call, in order: Escape (alone, not a key's
// escape sequence), q or Q quit; space; the left and right arrows; 0-9; ?.
// Every other key is passed over.
std::vector<Key> readKeys();

// The status line, redrawn in place; a message printed above it.
void showStatus(const std::string& text);
void clearStatus();
void printAboveStatus(const std::string& line);
