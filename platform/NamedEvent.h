// An event object used as a lock between threads: whoever waits for it takes it, Set gives it
// back. Objects created with the same non-empty name within the process are one object, so
// that independent owners can share it.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

namespace platform {

class NamedEvent {
public:
    NamedEvent() = default; // no object; every operation does nothing
    // Opens the object called strName, creating it in state bSignalled when no open handle to
    // that name exists; an existing object keeps its state. An empty name makes a private
    // object.
    NamedEvent(std::string_view strName, bool bSignalled);

    // Waits without limit until the object is signalled and takes it (leaves it non-signalled),
    // both in one step, so exactly one waiter gets it.
    void Wait() const;
    // Like Wait but gives up after dwMilliseconds; true when it took the object.
    bool WaitFor(std::uint32_t dwMilliseconds) const;
    void Set() const;
    void Reset() const;
    // Drops this handle; the object goes away with its last handle.
    void Close() { m_pObject.reset(); }
    explicit operator bool() const { return m_pObject != nullptr; }

    struct Object; // shared by all handles of one name

private:
    std::shared_ptr<Object> m_pObject;
};

} // namespace platform
