#pragma once

// Helpers over ISerializable, and the one way decoders of wire formats report
// malformed input.

#include "Utility/Buffers/ISerializable.h"
#include "Utility/Buffers/SimpleBuffer.h"
#include "Utility/Exceptions/SourceLocation.h"

#include <boost/shared_ptr.hpp>

namespace Tavrin {
namespace Utility {

// A buffer of exactly record.GetSerializedSize() bytes holding the record's encoding.
SimpleBuffer SerializeToBuffer(const ISerializable& record);

// The same in a new shared buffer (boost::make_shared).
boost::shared_ptr<SimpleBuffer> SerializeToSharedBuffer(const ISerializable& record);

// Throws SerializationException carrying the location and nothing else. Decoders of
// every wire format call it at each failed check.
[[noreturn]] void ThrowSerializationException(const Core::SourceLocation& location);

} // namespace Utility
} // namespace Tavrin
