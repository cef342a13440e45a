// The far end of a serial line, played by the test: a pseudo-terminal whose
// master the test holds, or two pseudo-terminals joined by socat.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>

#include <cstddef>
#include <string>
#include <vector>

namespace testsupport {

class PtyPeer {
public:
    // A pseudo-terminal nobody else knows of; the port is opened by device().
    PtyPeer();
    // The same, published as COMn in the private port map. It also holds its
    // slave end, so the line does not hang up while the program closes and
    // reopens the port.
    explicit PtyPeer(int comNumber);
    ~PtyPeer();
    PtyPeer(const PtyPeer &) = delete;
    PtyPeer &operator=(const PtyPeer &) = delete;

    const std::string &device() const { return m_device; }

    void write(const char *bytes);
    void write(const std::string &bytes);
    void write(const QByteArray &bytes);

    // Everything that arrives within the time.
    QByteArray read(int milliseconds);
    struct Byte {
        unsigned char value;
        double at;   // seconds, steady clock
    };
    // What arrives until `count` bytes are in or `seconds` passed since the call.
    std::vector<Byte> readTimed(std::size_t count, double seconds);

    // Removes the link (the guard comes back) and closes both ends: the
    // device is gone.
    void hangUp();

private:
    void writeRaw(const char *bytes, std::size_t size);

    int m_comNumber = 0;
    int m_master = -1;
    int m_slave = -1;
    std::string m_device;
    std::string m_link;
};

// socat linking two pseudo-terminals through links in `folder`: a raw line
// between two devices.
class SocatPair {
public:
    explicit SocatPair(const std::string &folder);
    ~SocatPair();
    bool started() const { return m_started; }
    std::string a() const { return m_a.toStdString(); }
    std::string b() const { return m_b.toStdString(); }
    void kill();

private:
    QProcess m_process;
    QString m_a, m_b;
    bool m_started = false;
};

}  // namespace testsupport
