// Records which of the console's functions a path runs through, for trace_paths.sh.
//
// The console's libraries are built with -finstrument-functions when ZV_TRACE_PATHS is on;
// the hooks here keep, for every thread, the stack of instrumented functions it is in (at
// all times, so that a thread that entered its loop before a path began still knows its
// callers), and while a path is recorded they note each entry: the function, the nearest
// instrumented function it was called from, the thread and the depth. Report resolves the
// addresses with addr2line and counts what trace_paths.sh says at its top.
#pragma once

#include <cstdio>
#include <string>

namespace path_trace {

// Records from now on under name (a path's label) and description, until End.
void Begin(const std::string& name, const std::string& description);
void End();

// Resolves every recorded path's functions and prints, for each: the files (the core's,
// the window's, shared and widgets), the stays, the returns and the threads; the lists of
// functions and calls go to detail (may be null). Only functions whose files lie under
// sourceRoot/console/, sourceRoot/shared/ and sourceRoot/widgets/ are counted.
void Report(const std::string& sourceRoot, std::FILE* summary, std::FILE* detail);

}  // namespace path_trace
