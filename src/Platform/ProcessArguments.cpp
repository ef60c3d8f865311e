#include "Platform/ProcessArguments.h"

namespace Tavrin {
namespace Platform {

namespace {

int g_argc = 0;
char** g_argv = nullptr;
bool g_captured = false;

// glibc calls the functions of .init_array with (argc, argv, envp) before main.
void CaptureArguments(int argc, char** argv, char**)
{
    g_argc = argc;
    g_argv = argv;
    g_captured = argv != nullptr;
}

__attribute__((section(".init_array"), used)) void (*g_captureArguments)(int, char**, char**) =
    &CaptureArguments;

} // namespace

int* GetArgc()
{
    return g_captured ? &g_argc : nullptr;
}

char*** GetArgv()
{
    return g_captured ? &g_argv : nullptr;
}

} // namespace Platform
} // namespace Tavrin
