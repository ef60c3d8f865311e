#pragma once

// Process-wide and per-thread singletons, made on first use.
//
//   class Logger : public Singleton<Logger, CreationPolicyNew<Logger>, LifetimePolicyAtExit<Logger>>
//
// Instance() creates the one object exactly once, even under concurrent first calls;
// a creation that throws leaves nothing behind and the next call tries again. The
// lifetime policy deletes the object at process exit (later singletons go first).

#include <boost/noncopyable.hpp>
#include <boost/thread/tss.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

namespace Tavrin {
namespace Utility {

template <typename T>
struct CreationPolicyNew
{
    static T* Create() { return new T(); }
};

namespace Detail {

// The shared once region of every singleton: one mutex and one condition for all.
std::mutex& SingletonOnceMutex();
std::condition_variable& SingletonOnceCondition();

} // namespace Detail

template <typename T>
struct LifetimePolicyAtExit;

template <typename T, typename CreationPolicy, typename LifetimePolicy>
class Singleton : private boost::noncopyable
{
public:
    virtual ~Singleton() = default;

    static T* Instance()
    {
        if (s_state.load(std::memory_order_acquire) == Done)
            return s_instance;
        std::unique_lock<std::mutex> lock(Detail::SingletonOnceMutex());
        for (;;)
        {
            const int state = s_state.load(std::memory_order_acquire);
            if (state == Done)
                return s_instance;
            if (state == NotRun)
                break;
            Detail::SingletonOnceCondition().wait(lock);
        }
        s_state.store(Running, std::memory_order_release);
        lock.unlock();

        T* instance = nullptr;
        try
        {
            instance = CreationPolicy::Create();
        }
        catch (...)
        {
            lock.lock();
            s_state.store(NotRun, std::memory_order_release);
            Detail::SingletonOnceCondition().notify_all();
            throw;
        }

        lock.lock();
        s_instance = instance;
        LifetimePolicy::Register();
        s_state.store(Done, std::memory_order_release);
        Detail::SingletonOnceCondition().notify_all();
        return s_instance;
    }

protected:
    Singleton() = default;

private:
    friend struct LifetimePolicyAtExit<T>;

    enum { NotRun = 0, Running = 1, Done = 2 };

    static void Destroy()
    {
        T* instance = s_instance;
        s_instance = nullptr;
        delete instance;
    }

    static T* s_instance;
    static std::atomic<int> s_state;
};

template <typename T, typename C, typename L>
T* Singleton<T, C, L>::s_instance = nullptr;

template <typename T, typename C, typename L>
std::atomic<int> Singleton<T, C, L>::s_state{0};

template <typename T>
struct LifetimePolicyAtExit
{
    static void Register() { std::atexit(&LifetimePolicyAtExit::Destroy); }

private:
    static void Destroy() { T::Destroy(); }
};

// One instance per thread, made on the thread's first Instance() call and deleted
// (through its virtual destructor) when the thread ends.
template <typename T, typename CreationPolicy>
class ThreadLocalSingleton : private boost::noncopyable
{
public:
    virtual ~ThreadLocalSingleton() = default;

    static T* Instance()
    {
        // The thread_specific_ptr owns the instance and deletes it at thread end;
        // the plain thread_local copy spares hot callers (every hierarchical lock)
        // the slot lookup.
        T* instance = t_cached;
        if (instance != nullptr)
            return instance;
        boost::thread_specific_ptr<T>& slot = Slot();
        instance = slot.get();
        if (instance == nullptr)
        {
            instance = CreationPolicy::Create();
            slot.reset(instance);
        }
        t_cached = instance;
        return instance;
    }

protected:
    ThreadLocalSingleton() = default;

private:
    static boost::thread_specific_ptr<T>& Slot()
    {
        // Never destroyed: other singletons' destructors may still reach their
        // thread's instance while the process exits.
        static boost::thread_specific_ptr<T>* slot = new boost::thread_specific_ptr<T>(&DeleteInstance);
        return *slot;
    }

    static void DeleteInstance(T* instance)
    {
        // Runs on the ending thread itself, after its C++ thread_local objects:
        // a late Instance() call from here on makes a fresh instance instead of
        // reaching the deleted one.
        t_cached = nullptr;
        delete instance;
    }

    static inline thread_local T* t_cached = nullptr;
};

} // namespace Utility
} // namespace Tavrin
