/*
 * Starts the application: main gives the command line to an ApplicationRunner and returns the
 * result of Run as the exit status. The binary also carries a property list, its version strings
 * joined at compile time.
 */
#include "Runner/ApplicationRunner.h"
#include "Runner/VersionNumbers.h"
#include "Tavrin.Corvath/Corvath.h"

// Two steps, because # does not expand its argument: if TAVRIN_VERSION_MAJOR is 3, TAVRIN_TEXT
// yields "3", but TAVRIN_TEXT_OF alone would yield "TAVRIN_VERSION_MAJOR".
#define TAVRIN_TEXT_OF(x) #x
#define TAVRIN_TEXT(x) TAVRIN_TEXT_OF(x)

// The executable's property list, in a section of its own file as the platform's
// bundles carry it.
__attribute__((used, section(".info_plist"))) static const char InfoPlist[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<plist version=\"1.0\">\n"
    "<dict>\n"
    "\t<key>CFBundleDevelopmentRegion</key>\n"
    "\t<string>en</string>\n"
    "\t<key>CFBundleIdentifier</key>\n"
    "\t<string>com.tavrin.Corvath</string>\n"
    "\t<key>CFBundleName</key>\n"
    "\t<string>Tavrin.Corvath</string>\n"
    "\t<key>CFBundleShortVersionString</key>\n"
    "\t<string>" TAVRIN_TEXT(TAVRIN_VERSION_MAJOR) "." TAVRIN_TEXT(TAVRIN_VERSION_MINOR) "." TAVRIN_TEXT(
        TAVRIN_VERSION_BUILD) "</string>\n"
    "\t<key>CFBundleVersion</key>\n"
    "\t<string>" TAVRIN_TEXT(TAVRIN_VERSION_BUILD) "." TAVRIN_TEXT(TAVRIN_VERSION_REVISION) "</string>\n"
    "</dict>\n"
    "</plist>\n";

int main(int argc, char** argv)
{
    Tavrin::Application::ApplicationRunner<Tavrin::Corvath> runner(argc, argv);
    return runner.Run();
}
