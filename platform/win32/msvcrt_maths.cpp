// pow, sin and cos from msvcrt.dll, in place of the MinGW versions that the
// toolchain links by default: a pow that computes in the x87 unit's long
// double (with powi, exp2l, log2l and ldexp behind it) and a sincos made of
// the x87 fsincos instruction, about 3.5 KB of player.exe together.
//
// The player does not link this: its output must be the Linux build's bit for
// bit, and msvcrt.dll's functions are Windows' own, which can be checked only
// on Windows. maths_bits_msvcrt.exe (shell/CMakeLists.txt) links it, so that
// scripts/e2e/maths-bits.sh can compare them under Wine with glibc's over
// every float input the synthesizer gives them; docs/e2e.md gives what that
// shows and why it does not settle the question for Windows itself.
//
// Linked as objects ahead of every library, these definitions take the place
// of MinGW's; each one jumps to msvcrt.dll's function.
extern "C" {

__declspec(dllimport) double msvcrtPow(double x, double y) __asm__("pow");
__declspec(dllimport) double msvcrtSin(double x) __asm__("sin");
__declspec(dllimport) double msvcrtCos(double x) __asm__("cos");

double pow(double x, double y) { return msvcrtPow(x, y); }
double sin(double x) { return msvcrtSin(x); }
double cos(double x) { return msvcrtCos(x); }

// The compiler turns a sine and a cosine of the same angle into one call of
// sincos.
void sincos(double x, double* sine, double* cosine) {
    *sine = msvcrtSin(x);
    *cosine = msvcrtCos(x);
}

}  // extern "C"
