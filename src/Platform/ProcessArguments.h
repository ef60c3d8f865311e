#pragma once

namespace Tavrin {
namespace Platform {

// The program's argument count and vector as the C runtime handed them to main, in
// the manner of macOS's _NSGetArgc and _NSGetArgv. On Linux they are captured before
// main runs (glibc passes them to the executable's initialisers), so no caller has
// to hand them over. Null when they were not captured.
int* GetArgc();
char*** GetArgv();

} // namespace Platform
} // namespace Tavrin
