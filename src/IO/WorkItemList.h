#pragma once

#include <boost/noncopyable.hpp>

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace Tavrin {
namespace IO {

// The first-in-first-out store of a work item queue. Items of any callable type are
// built in place in fixed slots, which live in blocks of a few slots each; a block
// emptied by the consumer is kept for reuse, so a queue in steady use allocates
// nothing per item. An item larger than a slot lives on the heap, the slot pointing
// at it. Items never move once built: a queued item needs no move constructor, and
// one whose copy or move throws leaves the list as it was.
//
// Not thread-safe: the owner serialises Append against everything else, and Swap
// hands a whole batch from the appending side to a consuming one.
class WorkItemList : private boost::noncopyable
{
public:
    // Bytes of an item held inside its slot; covers the completions of the
    // runtime's wrappers (a weak method, a weak target, an error, a count and a
    // shared buffer) and the entry points of the actors built on it.
    static const std::size_t kInlineBytes = 112;
    static const std::size_t kSlotsPerBlock = 8;

    WorkItemList() = default;
    // Destroys the items still queued, front first, without running them.
    ~WorkItemList();

    bool IsEmpty() const { return m_head == nullptr || (m_head == m_tail && m_headIndex == m_tailIndex); }

    // Builds an item at the back from item (copied from an lvalue, moved from an rvalue).
    template <typename F>
    void Append(F&& item)
    {
        typedef typename std::decay<F>::type Item;
        Block* const fresh = (m_tail == nullptr || m_tailIndex == kSlotsPerBlock) ? TakeBlock() : nullptr;
        Slot& slot = fresh ? fresh->slots[0] : m_tail->slots[m_tailIndex];
        try
        {
            slot.Build<Item>(std::forward<F>(item));
        }
        catch (...)
        {
            if (fresh)
                GiveBack(fresh);
            throw;
        }
        if (fresh)
            Link(fresh);
        ++m_tailIndex;
    }

    // Runs the front item, which stays in place until PopFront.
    void RunFront() { m_head->slots[m_headIndex].Run(); }
    // Destroys the front item; its block is kept for reuse once it is used up.
    void PopFront();

    // Exchanges the contents, spare blocks included.
    void Swap(WorkItemList& other) noexcept;

private:
    // One item in place (or a pointer to it on the heap) and how to run and destroy it.
    class Slot
    {
    public:
        template <typename Item, typename F>
        void Build(F&& item)
        {
            if constexpr (kFitsInline<Item>)
            {
                ::new (static_cast<void*>(m_storage)) Item(std::forward<F>(item));
                m_operations = &kInlineOperations<Item>;
            }
            else
            {
                Item* const held = new Item(std::forward<F>(item));
                ::new (static_cast<void*>(m_storage)) Item*(held);
                m_operations = &kHeapOperations<Item>;
            }
        }

        void Run() { m_operations->run(m_storage); }
        void Destroy() noexcept { m_operations->destroy(m_storage); }

    private:
        struct Operations
        {
            void (*run)(void* storage);
            void (*destroy)(void* storage) noexcept;
        };

        template <typename Item>
        static constexpr bool kFitsInline =
            sizeof(Item) <= kInlineBytes && alignof(Item) <= alignof(std::max_align_t);

        template <typename Item>
        static void RunInline(void* storage)
        {
            (*std::launder(static_cast<Item*>(storage)))();
        }
        template <typename Item>
        static void DestroyInline(void* storage) noexcept
        {
            std::launder(static_cast<Item*>(storage))->~Item();
        }
        template <typename Item>
        static void RunHeld(void* storage)
        {
            (**std::launder(static_cast<Item**>(storage)))();
        }
        template <typename Item>
        static void DestroyHeld(void* storage) noexcept
        {
            delete *std::launder(static_cast<Item**>(storage));
        }

        template <typename Item>
        static constexpr Operations kInlineOperations{&RunInline<Item>, &DestroyInline<Item>};
        template <typename Item>
        static constexpr Operations kHeapOperations{&RunHeld<Item>, &DestroyHeld<Item>};

        const Operations* m_operations = nullptr;
        alignas(std::max_align_t) unsigned char m_storage[kInlineBytes];
    };

    struct Block
    {
        Block* next = nullptr;
        Slot slots[kSlotsPerBlock];
    };

    Block* TakeBlock();
    void GiveBack(Block* block) noexcept;
    void Link(Block* block) noexcept;

    // Items are the slots from (m_head, m_headIndex) up to, not including,
    // (m_tail, m_tailIndex); the blocks in between are full.
    Block* m_head = nullptr;
    std::size_t m_headIndex = 0;
    Block* m_tail = nullptr;
    std::size_t m_tailIndex = 0;
    // One used-up block kept for the next one needed.
    Block* m_spare = nullptr;
};

// A caller's item on its way into a queue: it refers to the caller's object, and the
// queue builds its own item from it, in its slot and under its lock, so that the item
// is copied (from an lvalue) or moved (from an rvalue) once. Lives only for the call
// that made it.
class PendingWorkItem
{
public:
    template <typename F,
              typename = typename std::enable_if<!std::is_same<typename std::decay<F>::type, PendingWorkItem>::value>::type>
    explicit PendingWorkItem(F&& item)
        : m_item(const_cast<void*>(static_cast<const void*>(std::addressof(item)))), m_append(&AppendItem<F&&>)
    {
    }

    void AppendTo(WorkItemList& items) const { m_append(m_item, items); }

private:
    template <typename Reference>
    static void AppendItem(void* item, WorkItemList& items)
    {
        typedef typename std::remove_reference<Reference>::type Item;
        items.Append(static_cast<Reference>(*static_cast<Item*>(item)));
    }

    void* m_item;
    void (*m_append)(void* item, WorkItemList& items);
};

} // namespace IO
} // namespace Tavrin
