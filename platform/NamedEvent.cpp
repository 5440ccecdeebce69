/*
 * Builds an auto-reset event from a mutex, a condition variable and a flag. Handles share the
 * object through shared pointers, while the process-wide registry holds only weak ones, so a name
 * does not keep its object alive. Set raises the flag and wakes one waiter; the wait that sees it
 * lowers it under the same mutex.
 */
#include "NamedEvent.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

namespace platform {

struct NamedEvent::Object {
    explicit Object(bool bSignalled) : bSignalled(bSignalled) {}
    std::mutex mutex;
    std::condition_variable cv;
    bool bSignalled;
};

namespace {

// Names of the objects that still have handles. Entries of closed objects are swept when the
// name is opened again.
struct Registry {
    std::mutex mutex;
    std::map<std::string, std::weak_ptr<NamedEvent::Object>, std::less<>> objects;
};

Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

} // namespace

NamedEvent::NamedEvent(std::string_view strName, bool bSignalled) {
    if (strName.empty()) {
        m_pObject = std::make_shared<Object>(bSignalled);
        return;
    }
    Registry& registry = TheRegistry();
    // Held over lookup and creation, so two threads opening a new name at once get one object.
    std::lock_guard lock(registry.mutex);
    auto it = registry.objects.find(strName);
    if (it != registry.objects.end()) {
        m_pObject = it->second.lock();
        if (m_pObject) return;
        registry.objects.erase(it);
    }
    m_pObject = std::make_shared<Object>(bSignalled);
    registry.objects.emplace(std::string(strName), m_pObject);
}

void NamedEvent::Wait() const {
    if (!m_pObject) return;
    std::unique_lock lock(m_pObject->mutex);
    // The predicate covers spurious wakeups and a Set that came before the wait. Sets do not add
    // up: two in a row let one waiter through.
    m_pObject->cv.wait(lock, [this] { return m_pObject->bSignalled; });
    m_pObject->bSignalled = false;
}

bool NamedEvent::WaitFor(std::uint32_t dwMilliseconds) const {
    if (!m_pObject) return false;
    std::unique_lock lock(m_pObject->mutex);
    // With 0 milliseconds this only tests the flag, taking the object if it is set.
    if (!m_pObject->cv.wait_for(lock, std::chrono::milliseconds(dwMilliseconds),
                                [this] { return m_pObject->bSignalled; }))
        return false;
    m_pObject->bSignalled = false;
    return true;
}

void NamedEvent::Set() const {
    if (!m_pObject) return;
    {
        std::lock_guard lock(m_pObject->mutex);
        m_pObject->bSignalled = true;
    }
    // One waiter takes it; waking them all would only send the others back to sleep.
    m_pObject->cv.notify_one();
}

void NamedEvent::Reset() const {
    if (!m_pObject) return;
    std::lock_guard lock(m_pObject->mutex);
    m_pObject->bSignalled = false;
}

} // namespace platform
