// The floor of a program that serves a connection: it ends at once, with
// no C library, and writes nothing. What the benchmark measures beside
// bbsad-telnet, to show what the starting of a process costs by itself.

#include "linux/sys.h"

extern "C" [[noreturn]] void _start() { sys::exit(0); }
