#pragma once

#include <cstddef>
#include <string>

namespace Tavrin {
namespace Utility {

// Text from outside (a reply body, a value a peer sent) made fit for one log line:
// at most maxBytes of it, each control byte (below 0x20, and 0x7F) written as "\x"
// and two upper-case hexadecimal digits, so that no line end or terminal control in
// it reaches the log file; a cut text ends with "... (" + its full length + "
// bytes)". The cut falls before a UTF-8 sequence, never inside one. Every other byte
// stays as it is.
std::string LogSafeText(const std::string& text, std::size_t maxBytes);

} // namespace Utility
} // namespace Tavrin
