/*
 * Recycles blocks between the chain of queued items and one spare: appending links a block in,
 * popping gives a used-up one back.
 */
#include "IO/WorkItemList.h"

namespace Tavrin {
namespace IO {

WorkItemList::~WorkItemList()
{
    while (!IsEmpty())
        PopFront();
    // An emptied list keeps its last block, so at most one remains.
    for (Block* block = m_head; block != nullptr;)
    {
        Block* const next = block->next;
        delete block;
        block = next;
    }
    delete m_spare;
}

void WorkItemList::PopFront()
{
    m_head->slots[m_headIndex].Destroy();
    ++m_headIndex;
    // Tested first: eight appends and eight pops leave both indexes at 8, with no next block to
    // move to.
    if (m_head == m_tail && m_headIndex == m_tailIndex)
    {
        // Empty: the one block is used again from its first slot.
        m_headIndex = 0;
        m_tailIndex = 0;
    }
    else if (m_headIndex == kSlotsPerBlock)
    {
        Block* const used = m_head;
        m_head = used->next;
        m_headIndex = 0;
        // Link leaves next alone, so a reused block must already end the chain.
        used->next = nullptr;
        GiveBack(used);
    }
}

void WorkItemList::Swap(WorkItemList& other) noexcept
{
    std::swap(m_head, other.m_head);
    std::swap(m_headIndex, other.m_headIndex);
    std::swap(m_tail, other.m_tail);
    std::swap(m_tailIndex, other.m_tailIndex);
    std::swap(m_spare, other.m_spare);
}

WorkItemList::Block* WorkItemList::TakeBlock()
{
    if (Block* const spare = m_spare)
    {
        m_spare = nullptr;
        return spare;
    }
    return new Block;
}

void WorkItemList::GiveBack(Block* block) noexcept
{
    if (m_spare == nullptr)
        m_spare = block;
    else
        delete block;
}

void WorkItemList::Link(Block* block) noexcept
{
    if (m_tail == nullptr)
        m_head = block;
    else
        m_tail->next = block;
    m_tail = block;
    // Append then raises this to 1 for the item built in slot 0.
    m_tailIndex = 0;
}

} // namespace IO
} // namespace Tavrin
