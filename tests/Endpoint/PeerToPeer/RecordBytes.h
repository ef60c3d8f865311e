#pragma once

// Records and byte strings, both ways, for the tests of the signalling.

#include "Utility/Buffers/ConstBufferDescriptor.h"
#include "Utility/Buffers/ISerializable.h"
#include "Utility/Buffers/Serialization.h"
#include "Utility/Buffers/SerializableBuffer.h"
#include "Utility/Buffers/SimpleBuffer.h"

#include <string>

namespace Tavrin {
namespace Testing {

// A view of the string's bytes, which must outlive it.
inline Utility::ConstBufferDescriptor View(const std::string& bytes)
{
    return Utility::ConstBufferDescriptor(bytes.data(), bytes.size());
}

// The string's bytes as a record to serialise (the string must outlive it).
inline Utility::SerializableBuffer Serializable(const std::string& bytes)
{
    return Utility::SerializableBuffer(View(bytes));
}

// What the record writes.
inline std::string Written(const Utility::ISerializable& record)
{
    const Utility::SimpleBuffer buffer = Utility::SerializeToBuffer(record);
    return std::string(reinterpret_cast<const char*>(buffer.GetData()), buffer.GetSize());
}

} // namespace Testing
} // namespace Tavrin
