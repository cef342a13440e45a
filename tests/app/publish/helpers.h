// What the publisher's tests share: the events a publisher reported, the
// settings for a private broker, and readable comparisons of sequences.
#pragma once

#include "publish/publisher.h"

#include "support/wait.h"

#include <mutex>
#include <string>
#include <vector>

namespace publishtest {

using namespace publish;

// The events a publisher reported, from whichever thread.
class Events {
public:
    // The returned handler captures this, so this Events object must outlive every holder of the
    // handler. The lock lets publisher threads append while a test reads.
    EventHandler handler()
    {
        return [this](const Event &e) {
            std::lock_guard lock(m_mutex);
            m_events.push_back(e);
        };
    }
    // Returns a copy made under the lock, so of, waitFor and dump filter and format a snapshot
    // without holding the lock.
    std::vector<Event> all() const
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    std::vector<Event> of(Event::Kind kind) const
    {
        std::vector<Event> out;
        for (const Event &e : all())
            if (e.kind == kind)
                out.push_back(e);
        return out;
    }
    bool waitFor(Event::Kind kind, std::size_t count, int milliseconds) const
    {
        // At least count matching events satisfies the wait, so extra events still pass. The
        // result is whatever waitUntil reports for the limit in milliseconds.
        return testsupport::waitUntil([&] { return of(kind).size() >= count; }, milliseconds);
    }
    std::string dump() const
    {
        std::string s;
        for (const Event &e : all())
            s += std::to_string(e.kind) + ": " + e.text + "\n";
        return s;
    }

private:
    // Mutable so that the const readers can lock it.
    mutable std::mutex m_mutex;
    std::vector<Event> m_events;
};

// Each test prefix gives its own client id, e.g. prefix "a" gives "publisher-a". Both reconnect
// delays are pinned to 1 so the delay never varies.
inline Settings settingsFor(int port, const std::string &prefix)
{
    Settings s;
    s.enabled = true;
    s.host = "127.0.0.1";
    s.port = port;
    s.topicPrefix = prefix;
    s.clientId = "publisher-" + prefix;
    s.reconnectDelayMin = 1;
    s.reconnectDelayMax = 1;
    return s;
}

// Half-open: numbers(0, 3) gives "0", "1", "2", and from >= to gives an empty vector.
inline std::vector<std::string> numbers(int from, int to)
{
    std::vector<std::string> out;
    for (int i = from; i < to; ++i)
        out.push_back(std::to_string(i));
    return out;
}

// Where a received sequence departs from the expected one, for a failure's message.
inline std::string departure(const std::vector<std::string> &got, const std::vector<std::string> &want)
{
    // i stops at the first difference or at the shorter length. For got {"1","2","4"} and want
    // {"1","2","3"}, i is 2 and the text ends "at 2 got 4, expected 3". For got {"1"} and want
    // {"1","2"}, it ends "at 1 got nothing, expected 2".
    std::size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i])
        ++i;
    std::string s = std::to_string(got.size()) + " received, " + std::to_string(want.size()) + " expected";
    if (i < got.size() || i < want.size())
        s += "; at " + std::to_string(i) + " got " + (i < got.size() ? got[i] : "nothing") + ", expected " +
             (i < want.size() ? want[i] : "nothing");
    return s;
}

inline bool idle(const Publisher &p)
{
    const Stats s = p.stats();
    // Idle means connected with nothing queued and nothing in flight.
    return s.connected && s.queued == 0 && s.inFlight == 0;
}


}  // namespace publishtest
