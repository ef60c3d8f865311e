#pragma once

#include "Utility/Random/Guid.h"

namespace Tavrin {
namespace Utility {

// A random version-4 GUID of RFC 4122 (variant bits 10), its 122 random bits from the
// cryptographically secure source, so that GUIDs can serve as identifiers that must
// not be guessed.
Guid NewGuid();

} // namespace Utility
} // namespace Tavrin
