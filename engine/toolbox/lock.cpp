// Thread locks by handle: a recursive mutex each, with its owner tracked so
// that a release by a thread that does not hold it is refused, not undefined.

#include "engine/toolbox.h"
#include "engine/ui.h"

#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace {

struct Lock {
    std::recursive_mutex mutex;
    std::mutex stateLock;
    std::thread::id owner;
    int depth = 0;
};

std::mutex g_locksLock;
std::map<int, std::shared_ptr<Lock>> g_locks;
int g_nextLock = 1;

std::shared_ptr<Lock> find(int handle)
{
    std::lock_guard guard(g_locksLock);
    auto it = g_locks.find(handle);
    return it == g_locks.end() ? nullptr : it->second;
}

}  // namespace

int CmtNewLock(const char *, int, int *lockHandle)
{
    if (!lockHandle)
        return UIE_BAD_VALUE;
    std::lock_guard guard(g_locksLock);
    const int h = g_nextLock++;
    g_locks[h] = std::make_shared<Lock>();
    *lockHandle = h;
    return 0;
}

int CmtGetLock(int lockHandle)
{
    auto lock = find(lockHandle);
    if (!lock)
        return UIE_BAD_LOCK;
    lock->mutex.lock();
    std::lock_guard guard(lock->stateLock);
    lock->owner = std::this_thread::get_id();
    ++lock->depth;
    return 0;
}

int CmtReleaseLock(int lockHandle)
{
    auto lock = find(lockHandle);
    if (!lock)
        return UIE_BAD_LOCK;
    {
        std::lock_guard guard(lock->stateLock);
        if (lock->depth == 0 || lock->owner != std::this_thread::get_id())
            return UIE_BAD_LOCK;
        if (--lock->depth == 0)
            lock->owner = std::thread::id();
    }
    lock->mutex.unlock();
    return 0;
}

int CmtDiscardLock(int lockHandle)
{
    std::shared_ptr<Lock> lock;
    {
        std::lock_guard guard(g_locksLock);
        auto it = g_locks.find(lockHandle);
        if (it == g_locks.end())
            return UIE_BAD_LOCK;
        lock = it->second;
        std::lock_guard state(lock->stateLock);
        if (lock->depth > 0 && lock->owner != std::this_thread::get_id())
            return UIE_BAD_LOCK;   // another thread holds it
        g_locks.erase(it);
    }
    // Held by the caller: let go of every level before the lock goes.
    std::lock_guard state(lock->stateLock);
    for (; lock->depth > 0; --lock->depth)
        lock->mutex.unlock();
    return 0;
}
