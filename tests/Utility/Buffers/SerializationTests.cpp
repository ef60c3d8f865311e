/*
 * Checks the helpers that turn a serializable record into bytes, using SerializableBuffer over a
 * short string as the record. The helpers give a buffer of exactly the record's size, while
 * Serialize itself writes into a buffer of the caller's at an offset. Failures surface as
 * SerializationException, which can carry the place of the throw.
 */
#include "Utility/Buffers/Serialization.h"

#include "Utility/Buffers/SerializableBuffer.h"
#include "Utility/Exceptions/TracedException.h"
#include "Support/BufferBytes.h"

#include <boost/exception/get_error_info.hpp>
#include <gtest/gtest.h>

#include <string>

using namespace Tavrin::Utility;

using Tavrin::Testing::BufferBytes;

TEST(Serialization, SerializeToBufferCopiesTheRecord)
{
    const std::string bytes = "12345";
    const SerializableBuffer record(ConstBufferDescriptor(bytes.data(), bytes.size()));
    EXPECT_EQ(5u, record.GetSerializedSize());
    EXPECT_EQ(bytes, BufferBytes(SerializeToBuffer(record)));
    const boost::shared_ptr<SimpleBuffer> shared = SerializeToSharedBuffer(record);
    ASSERT_TRUE(shared);
    EXPECT_EQ(bytes, BufferBytes(*shared));

    // The extra parentheses keep this from being parsed as the declaration of a function.
    const SerializableBuffer empty((ConstBufferDescriptor()));
    EXPECT_EQ(0u, SerializeToBuffer(empty).GetSize());
    // An empty record still gives a buffer object, of size zero, and not a null pointer.
    EXPECT_EQ(0u, SerializeToSharedBuffer(empty)->GetSize());
}

TEST(Serialization, SerializeWritesAtTheOffsetAndReturnsTheSize)
{
    const std::string bytes = "ABCDEF";
    const SerializableBuffer record(ConstBufferDescriptor(bytes.data(), bytes.size()));
    SimpleBuffer destination(std::string(12, '.'));
    // Six bytes from offset 4 fill positions 4 to 9 of 12, so the four dots before and the two
    // after must survive.
    EXPECT_EQ(6u, record.Serialize(destination, 4, 6));
    EXPECT_EQ("....ABCDEF..", BufferBytes(destination));
}

// Serialising more bytes than the view holds used to copy whatever followed them.
TEST(Serialization, SerializableBufferRefusesToReadPastItsBytes)
{
    const std::string bytes = "abc";
    // The view covers only "ab" of the three bytes. The destination has room for all three, so
    // only the limit of the source can cause the throw.
    const SerializableBuffer record(ConstBufferDescriptor(bytes.data(), 2));
    SimpleBuffer destination(3);
    EXPECT_THROW(record.Serialize(destination, 0, 3), SerializationException);
}

TEST(Serialization, ThrowSerializationExceptionCarriesTheLocation)
{
    try
    {
        ThrowSerializationException(TAVRIN_SOURCE_LOCATION);
        FAIL();
    }
    catch (const SerializationException& e)
    {
        // The lookup gives a pointer to the stored file name, or null when the exception carries
        // none, hence the check before it is read.
        const char* const* file = boost::get_error_info<boost::throw_file>(e);
        ASSERT_NE(nullptr, file);
        EXPECT_NE(std::string::npos, std::string(*file).find("SerializationTests.cpp"));
    }
}
