#include "Runner/ApplicationRunner.h"
#include "Tavrin.Corvath/Corvath.h"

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
    "\t<string>9.2.5752</string>\n"
    "\t<key>CFBundleVersion</key>\n"
    "\t<string>5752.37344</string>\n"
    "</dict>\n"
    "</plist>\n";

int main(int argc, char** argv)
{
    Tavrin::Application::ApplicationRunner<Tavrin::Corvath> runner(argc, argv);
    return runner.Run();
}
