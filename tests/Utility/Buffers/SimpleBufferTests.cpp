/*
 * Checks the ownership and size rules of SimpleBuffer. A buffer owns its bytes, copies them deeply
 * and has a non-null data pointer even when empty. Its logical size may move up and down within
 * what was allocated, and the descriptors made from it see the logical size only.
 */
#include "Utility/Buffers/SimpleBuffer.h"

#include "Utility/Buffers/ConstBufferDescriptor.h"
#include "Utility/Buffers/MutableBufferDescriptor.h"
#include "Support/BufferBytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

using namespace Tavrin::Utility;

using Tavrin::Testing::BufferBytes;

TEST(SimpleBuffer, EmptyBuffersStillOwnData)
{
    const SimpleBuffer empty;
    EXPECT_EQ(0u, empty.GetSize());
    EXPECT_NE(nullptr, empty.GetData());
    const SimpleBuffer copy(empty);
    EXPECT_EQ(0u, copy.GetSize());
    EXPECT_NE(nullptr, copy.GetData());
    // The cast selects the constructor taking a size; a bare 0 could also be read as a null
    // pointer.
    EXPECT_NE(nullptr, SimpleBuffer(std::size_t(0)).GetData());
    EXPECT_NE(nullptr, SimpleBuffer(nullptr, 0).GetData());
}

TEST(SimpleBuffer, StringKeepsEmbeddedNul)
{
    // The length is given because construction from the literal alone would stop at the NUL and
    // keep only "ab".
    const std::string text("ab\0cd", 5);
    const SimpleBuffer buffer(text);
    EXPECT_EQ(5u, buffer.GetSize());
    EXPECT_EQ(text, BufferBytes(buffer));
}

TEST(SimpleBuffer, CopiesAreDeep)
{
    SimpleBuffer original(std::string("hello"));
    SimpleBuffer copy(original);
    SimpleBuffer assigned;
    assigned = original;
    // Changed after both the copy constructor and the assignment have run, so bytes shared by
    // either would show as "jello" there too.
    original.GetData()[0] = 'j';
    EXPECT_EQ("hello", BufferBytes(copy));
    EXPECT_EQ("hello", BufferBytes(assigned));
    EXPECT_EQ("jello", BufferBytes(original));
}

TEST(SimpleBuffer, SelfAssignmentKeepsContents)
{
    SimpleBuffer buffer(std::string("same"));
    // Through the reference, source and destination of the assignment are the same object.
    // Releasing the old bytes before copying would lose the contents.
    SimpleBuffer& alias = buffer;
    buffer = alias;
    EXPECT_EQ("same", BufferBytes(buffer));
}

TEST(SimpleBuffer, SetSizeTrimsButNeverGrowsPastTheAllocation)
{
    SimpleBuffer buffer(std::string("abcdef"));
    const std::uint8_t* data = buffer.GetData();
    buffer.SetSize(3);
    EXPECT_EQ("abc", BufferBytes(buffer));
    // Trimming keeps the same memory, so pointers taken before stay usable and the bytes beyond
    // the new size are still there when it grows back.
    EXPECT_EQ(data, buffer.GetData());
    buffer.SetSize(6);  // back within what was allocated
    EXPECT_EQ("abcdef", BufferBytes(buffer));
    // The limit is the six bytes allocated, not the current size. The refused call leaves the size
    // as it was.
    EXPECT_THROW(buffer.SetSize(7), std::length_error);
    EXPECT_EQ(6u, buffer.GetSize());
    // A copy allocates only the logical size.
    buffer.SetSize(2);
    // The original could go back to six bytes, but the copy was made at size 2 and already refuses
    // 3.
    SimpleBuffer copy(buffer);
    EXPECT_THROW(copy.SetSize(3), std::length_error);
}

TEST(SimpleBuffer, DescriptorsViewTheLogicalSize)
{
    SimpleBuffer buffer(std::string("abcd"));
    buffer.SetSize(2);
    const ConstBufferDescriptor view(buffer);
    const MutableBufferDescriptor target(buffer);
    EXPECT_EQ(buffer.GetData(), view.data);
    EXPECT_EQ(2u, view.size);
    EXPECT_EQ(buffer.GetData(), target.data);
    EXPECT_EQ(2u, target.size);
    // A read-only view can be made from a writable one and keeps its size.
    const ConstBufferDescriptor fromMutable(target);
    EXPECT_EQ(2u, fromMutable.size);
}

TEST(SimpleBuffer, SwapExchangesContents)
{
    SimpleBuffer a(std::string("one"));
    SimpleBuffer b(std::string("three"));
    a.Swap(b);
    EXPECT_EQ("three", BufferBytes(a));
    EXPECT_EQ("one", BufferBytes(b));
}
