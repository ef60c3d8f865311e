#pragma once

#include <string>

namespace Tavrin {
namespace Utility {

// "[" + class name + " " + an id of 8 random Base32 characters + "] ": the start of
// every log line of one object, made once when the object is created, for example
// "[IceAgent K3QZ7XWA] ". The id tells the lines of two objects of a class apart; it
// is not secret and comes from the thread's fast generator.
std::string MakeObjectLogPrefix(const std::string& className);

// "[" + class name + "] ": the start of every log line of a class with one instance.
std::string MakeSingleLogPrefix(const std::string& className);

} // namespace Utility
} // namespace Tavrin
