// The publisher's messages on disk until the broker confirms them: one file
// per unit, `outbox` in the folder the caller gives, appended one whole line
// per message, so a stop, a crash or a kill -9 during an outage loses none.
//
//   S <next seq> <next reading seq>        counters, first line of a rewrite
//   M <seq> <reading seq> <unix ms> <topic>\t<payload>
//   A <seq>                                every message up to seq confirmed
//
// The payload's backslashes and line feeds are escaped. The file is
// rewritten (atomically) at open and whenever its confirmed part has grown
// large, with the unconfirmed messages only; a line cut short by a crash is
// dropped then. A second publisher on the same folder is refused (flock), as
// two writers would interleave their numbers.
//
// Not thread-safe: the publisher calls it under its own lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace publish {

class Outbox {
public:
    struct Message {
        std::uint64_t seq = 0;
        std::uint64_t readingSeq = 0;  // 0: not a reading
        std::int64_t timeMs = 0;       // when it was queued, wall clock
        std::string topic;
        std::string payload;
    };

    Outbox() = default;
    ~Outbox();
    Outbox(const Outbox &) = delete;
    Outbox &operator=(const Outbox &) = delete;

    // Opens (creating the folder, mode 700) and loads the messages not yet
    // confirmed, oldest first. False with a reason when the folder cannot be
    // used: the caller then publishes from memory only.
    bool open(const std::string &folder, std::vector<Message> &pending, std::string &error);
    bool isOpen() const { return m_fd >= 0; }
    const std::string &path() const { return m_path; }

    // The numbers the next message and the next reading get.
    std::uint64_t nextSeq() const { return m_nextSeq; }
    std::uint64_t nextReadingSeq() const { return m_nextReadingSeq; }
    std::uint64_t takeSeq() { return m_nextSeq++; }
    std::uint64_t takeReadingSeq() { return m_nextReadingSeq++; }

    // One write each; false (errno set) when the disk refused it.
    bool append(const Message &message);
    bool confirm(std::uint64_t upTo);
    std::uint64_t confirmed() const { return m_confirmed; }

    // The file's size: the publisher rewrites it once it is large and
    // mostly confirmed.
    long long bytes() const { return m_bytes; }
    // Rewrites the file with these messages only (the unconfirmed ones, in
    // order). False when the rewrite failed; the file is then as it was.
    bool compact(const std::vector<const Message *> &pending);
    // To the disk (fdatasync): a kill loses nothing written, a power cut
    // what was written since the last sync.
    void sync();
    // A descriptor of the file for a sync outside the caller's lock (the
    // caller closes it); -1 when closed.
    int duplicate() const;
    void close();

private:
    bool reopen();

    std::string m_folder;
    std::string m_path;
    int m_fd = -1;
    int m_lock = -1;
    std::uint64_t m_nextSeq = 1;
    std::uint64_t m_nextReadingSeq = 1;
    std::uint64_t m_confirmed = 0;
    long long m_bytes = 0;  // in the file now
};

// Parses one line of the file (without its line feed); false when it is none
// of the three kinds. For the tests.
bool parseOutboxLine(const std::string &line, char &kind, Outbox::Message &message);

}  // namespace publish
