#pragma once

#include <cstddef>
#include <string>

namespace Tavrin {
namespace Endpoint {

// The longest local file name made from a server's file name, in bytes of UTF-8; the
// random suffix comes on top, within the 255 bytes a file system allows.
constexpr std::size_t MaxLocalFileNameBytes = 200;

// A name for the server's file name that is one file directly in the downloads folder,
// as UTF-8: "/", NUL and the other control characters become "_", a name of "." or
// ".." becomes "_" or "__", and the name is cut to MaxLocalFileNameBytes at a
// character boundary. The name as the server sent it stays in the metadata.
std::string DriftwellLocalFileName(const std::wstring& fileName);

} // namespace Endpoint
} // namespace Tavrin
