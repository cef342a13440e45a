// Each open port has a worker thread that owns its QSerialPort and drains the
// device into the port's input queue as bytes arrive, so the queue fills and the
// event character is noticed even while the GUI thread is busy. The program's
// calls come from the GUI thread: reads wait on the queue's condition variable,
// writes and flushes are handed to the worker (QSerialPort is not thread-safe).
#include "engine/rs232.h"

#include "core/blockingwait.h"
#include "portmap/portmap.h"
#include "serial/serialaccess.h"

#include <QCoreApplication>
#include <QSerialPort>
#include <QThread>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <memory>
#include <mutex>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Valid port numbers run from 1 to kMaxPort. Every entry point checks this range first. A "COMn"
// device name whose n lies outside the range is used as a plain path instead.
constexpr int kMaxPort = 1000;
// Byte capacity of each queue when OpenComConfig is given zero or a negative size.
constexpr int kDefaultQueueSize = 512;
// Seconds that ComRd and ComWrt wait, until SetComTime changes the value for that port.
constexpr double kDefaultTimeout = 10.0;

// What ReturnRS232Err reports. Being thread_local, each calling thread sees only the outcome of
// its own last call.
thread_local int t_lastError = RS232_NO_ERROR;

// Records code as the last error and returns it, so an entry point can end with `return
// fail(code)`.
int fail(int code)
{
    t_lastError = code;
    return code;
}

// Clears the last error and passes result through. For example, ok(5) returns 5 from a read of
// five bytes.
int ok(int result = 0)
{
    t_lastError = RS232_NO_ERROR;
    return result;
}

class PortWorker;

// Everything the calling thread and the worker share, under `mutex`.
struct PortState {
    // The number the port was opened as. deliverEvent uses it to check that g_ports still maps it
    // to this same state.
    int number = 0;
    // The resolved device path, quoted in the detail text when the device goes.
    std::string device;
    std::mutex mutex;
    // Notified whenever inQueue, bytesToWrite, gone or closing changes, so the waits in ComRd and
    // ComWrt re-check their conditions.
    std::condition_variable changed;
    // Bytes received and not yet read. drain appends at the end and ComRd removes from the front.
    // drain never lets it grow past inQueueSize.
    std::string inQueue;
    int inQueueSize = kDefaultQueueSize;
    int outQueueSize = kDefaultQueueSize;
    // A copy of QSerialPort's pending output count, refreshed by updatePending in the worker
    // thread. This lets the calling thread wait on it without touching the port.
    long long bytesToWrite = 0;
    double timeout = kDefaultTimeout;
    // Set once the device is lost. ComRd can still return what was queued before, but writes,
    // SetCTSMode and callers of usablePort get RS232_DEVICE_GONE.
    bool gone = false;
    // Set by shutDown so that reads and writes waiting on `changed` return at once.
    bool closing = false;
    // LWRS_* bits from InstallComCallback. eventChar stays -1 unless LWRS_RXFLAG is among them.
    int eventMask = 0;
    int eventChar = -1;
    ComCallbackPtr callback = nullptr;
    void *callbackData = nullptr;
    // The thread is owned here. The worker is reached only through the raw pointer below, and only
    // until shutDown deletes it.
    std::unique_ptr<QThread> thread;
    PortWorker *worker = nullptr;  // lives in `thread`, deleted there
};

// Guards g_ports, g_details and g_postRoutineInstalled.
std::mutex g_portsMutex;
// Never destroyed: ports still open at exit are closed by a post routine of the
// application, and static destruction must not meet running threads.
auto &g_ports = *new std::map<int, std::shared_ptr<PortState>>;
// The last detail text for each port number. It outlives the port, so GetRS232ErrorDetail can
// still explain a failed open. A successful open clears it.
auto &g_details = *new std::map<int, std::string>;
// Makes qAddPostRoutine run once, however many ports are opened.
bool g_postRoutineInstalled = false;

// Replaces the port's detail text. It is called from the calling thread and from a worker thread's
// error handler, hence the global lock.
void setDetail(int port, std::string text)
{
    std::lock_guard lock(g_portsMutex);
    g_details[port] = std::move(text);
}

// Returns shared ownership, so the caller's state stays alive even if CloseCom removes it from the
// map meanwhile.
std::shared_ptr<PortState> findPort(int port)
{
    std::lock_guard lock(g_portsMutex);
    auto it = g_ports.find(port);
    return it == g_ports.end() ? nullptr : it->second;
}

// Runs on the application's thread, queued there by postEvent. The weak pointer and the comparison
// with findPort drop events of a port closed or reopened since the event was posted. The callback
// and its data are copied under the lock and called after it is released, so the callback may
// itself call ComRd or InstallComCallback without deadlocking on state->mutex.
void deliverEvent(int port, std::weak_ptr<PortState> weak, int mask)
{
    if (engine::detail::deferWhileHeld([=] { deliverEvent(port, weak, mask); }))
        return;  // the GUI thread is in a blocking wait: after it
    std::shared_ptr<PortState> state = weak.lock();
    if (!state || findPort(port) != state)
        return;  // closed (or reopened) since the event was posted
    ComCallbackPtr fn;
    void *data;
    {
        std::lock_guard lock(state->mutex);
        // The mask is checked again at delivery time, so InstallComCallback with mask 0 also
        // cancels events already queued.
        if (!(state->eventMask & mask) || !state->callback)
            return;
        fn = state->callback;
        data = state->callbackData;
    }
    fn(port, mask, data);
}

void postEvent(const std::shared_ptr<PortState> &state, int mask)
{
    // Without an application object there is no event loop to deliver on, so the event is dropped.
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    const int port = state->number;
    // A weak pointer, so queued events do not keep a closed port's state alive.
    std::weak_ptr<PortState> weak = state;
    QMetaObject::invokeMethod(
        app, [port, weak, mask] { deliverEvent(port, weak, mask); }, Qt::QueuedConnection);
}

// Lives in the port's thread. Every QSerialPort call happens there, either from the port's signals
// or through inWorker from the calling thread.
class PortWorker : public QObject {
public:
    // Holds only a weak pointer to the state. Each method that needs the state locks it first and
    // returns early once it has been destroyed.
    explicit PortWorker(std::weak_ptr<PortState> state) : m_state(std::move(state)) {}

    // Runs in the worker thread. Returns 0 or an RS-232 code, with `detail`.
    int open(const std::string &path, const std::string &label, long baud, int parity,
             int dataBits, int stopBits, std::string &detail)
    {
        // Kept for deviceLost, which checks the path with stat.
        m_path = path;
        m_port = std::make_unique<QSerialPort>();
        m_port->setPortName(QString::fromStdString(path));
        m_port->setBaudRate(static_cast<qint32>(baud));
        // Any parity value other than EVEN_PARITY or ODD_PARITY becomes no parity.
        m_port->setParity(parity == EVEN_PARITY  ? QSerialPort::EvenParity
                          : parity == ODD_PARITY ? QSerialPort::OddParity
                                                 : QSerialPort::NoParity);
        // OpenComConfig has already limited dataBits to 5..8, which are the values of
        // QSerialPort's Data5..Data8.
        m_port->setDataBits(static_cast<QSerialPort::DataBits>(dataBits));
        // Only one or two stop bits are ever chosen.
        m_port->setStopBits(stopBits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop);
        // Handshake starts off. SetCTSMode switches hardware flow control on later.
        m_port->setFlowControl(QSerialPort::NoFlowControl);
        if (!m_port->open(QIODevice::ReadWrite))
            return openError(path, label, detail);
        // A pseudo-terminal refuses modem-line settings; that is no reason to fail.
        m_port->clearError();
        // Bytes echoed or queued before we came belong to nobody.
        m_port->clear();
        // The signals are connected only after a successful open and clear. The worker lives in
        // this thread, so drain, written and error run here too.
        connect(m_port.get(), &QSerialPort::readyRead, this, &PortWorker::drain);
        connect(m_port.get(), &QSerialPort::bytesWritten, this, &PortWorker::written);
        connect(m_port.get(), &QSerialPort::errorOccurred, this, &PortWorker::error);
        return RS232_NO_ERROR;
    }

    void close()
    {
        if (m_port) {
            // Disconnecting first means no handler of this worker runs on signals the port emits
            // while it closes.
            m_port->disconnect(this);
            m_port->close();
            m_port.reset();
        }
    }

    // Queues what fits in the output queue; returns the count taken or a code.
    int write(const char *data, int count)
    {
        // Example: with outQueueSize 512 and 500 bytes pending, room is 12, so a 100-byte request
        // takes 12 bytes and returns 12. When more than the queue size is pending, room is
        // negative and clamps to 0.
        auto state = m_state.lock();
        if (!state || !m_port || !m_port->isOpen())
            return RS232_DEVICE_GONE;
        const long long room = state->outQueueSize - m_port->bytesToWrite();
        const int n = static_cast<int>(std::min<long long>(count, std::max(0LL, room)));
        // Returning 0 rather than an error tells ComWrt that the queue is full and it should wait
        // for room.
        if (n == 0)
            return 0;
        qint64 written = m_port->write(data, n);
        // Refreshes bytesToWrite, so ComWrt's room check sees the new total.
        updatePending();
        if (written < 0)
            return RS232_WRITE_FAILED;
        return static_cast<int>(written);
    }

    void flushInput()
    {
        if (m_port && m_port->isOpen()) {
            // readAll discards what Qt has buffered and clear(Input) discards what the driver
            // holds. FlushInQ then empties inQueue.
            m_port->readAll();
            m_port->clear(QSerialPort::Input);
        }
    }

    void flushOutput()
    {
        if (m_port && m_port->isOpen())
            m_port->clear(QSerialPort::Output);
        // This runs even when the port is closed, setting bytesToWrite to 0 and waking any waiting
        // writer.
        updatePending();
    }

    void setHandshake(bool on)
    {
        if (!m_port || !m_port->isOpen())
            return;
        m_port->setFlowControl(on ? QSerialPort::HardwareControl : QSerialPort::NoFlowControl);
        // Any error raised by changing the flow control is cleared, so it does not stay on the
        // port.
        m_port->clearError();
    }

private:
    // Turns a failed open into a code and a detail text. The error and its text are read before
    // m_port is reset, because they belong to that object.
    int openError(const std::string &path, const std::string &label, std::string &detail)
    {
        const QSerialPort::SerialPortError err = m_port->error();
        const std::string qtText = m_port->errorString().toStdString();
        m_port.reset();
        if (err == QSerialPort::DeviceNotFoundError) {
            detail = label + ": the device " + path + " does not exist.";
            return RS232_DEVICE_NOT_FOUND;
        }
        if (err == QSerialPort::PermissionError) {
            // Qt reports a lock held by another program the same way as a
            // denied device; only the device itself can tell them apart.
            int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            // errno is saved at once, before ::close or the string operations below can change it.
            int openErrno = errno;
            if (fd >= 0)
                ::close(fd);
            // Only EACCES or EPERM from a direct open means the device itself refuses this user. A
            // direct open that succeeds, or fails for another reason, leaves the other program's
            // lock as the explanation.
            if (fd < 0 && (openErrno == EACCES || openErrno == EPERM)) {
                detail = label + ": access to " + path + " was denied.";
                serialaccess::DeviceAccess access;
                // Advice is added only when the device could be inspected.
                if (serialaccess::Inspect(path, access))
                    detail += " " + serialaccess::DeniedAdvice(path, access);
                return RS232_ACCESS_DENIED;
            }
            detail = label + ": " + path + " is in use by another program (" + qtText + ").";
            return RS232_CANNOT_OPEN;
        }
        detail = label + ": cannot open " + path + " (" + qtText + ").";
        return RS232_CANNOT_OPEN;
    }

    // Runs on readyRead. Example: with inQueueSize 512, 510 bytes queued and 5 arriving, 2 bytes
    // are stored and 3 dropped. The event character is counted only among stored bytes, so dropped
    // bytes raise no event.
    void drain()
    {
        auto state = m_state.lock();
        if (!state || !m_port)
            return;
        const QByteArray data = m_port->readAll();
        if (data.isEmpty())
            return;
        int events = 0;
        bool anyStored = false;
        int mask = 0;
        {
            std::lock_guard lock(state->mutex);
            const qsizetype room = state->inQueueSize - static_cast<qsizetype>(state->inQueue.size());
            // A full queue drops what does not fit, as a UART's overrun would.
            const qsizetype n = std::min<qsizetype>(data.size(), std::max<qsizetype>(0, room));
            if (n > 0) {
                anyStored = true;
                state->inQueue.append(data.constData(), static_cast<size_t>(n));
                if ((state->eventMask & LWRS_RXFLAG) && state->eventChar >= 0) {
                    const char c = static_cast<char>(state->eventChar);
                    for (qsizetype i = 0; i < n; ++i)
                        if (data[i] == c)
                            ++events;
                }
            }
            // The mask is copied under the lock, so the postEvent calls made after unlocking use
            // the same view of it.
            mask = state->eventMask;
        }
        // Wakes ComRd, which re-checks whether enough bytes have arrived.
        state->changed.notify_all();
        // One LWRS_RXFLAG event per event character stored: "a\nb\n" with eventChar '\n' posts
        // two. LWRS_RXCHAR posts once per chunk, however many bytes the chunk had.
        for (int i = 0; i < events; ++i)
            postEvent(state, LWRS_RXFLAG);
        if (anyStored && (mask & LWRS_RXCHAR))
            postEvent(state, LWRS_RXCHAR);
    }

    // Runs on bytesWritten. LWRS_TXEMPTY is posted only when nothing remains pending.
    void written()
    {
        auto state = m_state.lock();
        if (!state)
            return;
        updatePending();
        int mask;
        {
            std::lock_guard lock(state->mutex);
            mask = state->eventMask;
        }
        if ((mask & LWRS_TXEMPTY) && m_port && m_port->bytesToWrite() == 0)
            postEvent(state, LWRS_TXEMPTY);
    }

    // Copies the port's pending count into the shared state. A closed or missing port counts as 0.
    void updatePending()
    {
        auto state = m_state.lock();
        if (!state)
            return;
        {
            std::lock_guard lock(state->mutex);
            state->bytesToWrite = m_port && m_port->isOpen() ? m_port->bytesToWrite() : 0;
        }
        state->changed.notify_all();
    }

    void error(QSerialPort::SerialPortError err)
    {
        if (err == QSerialPort::NoError || !m_port)
            return;
        // Qt keeps the port open after the far end has gone and would report the
        // same error for ever; closing it is the only way on. A ReadError alone
        // is no proof: a flush between Qt's read notification and its read
        // leaves nothing to read, and Qt reports that with a stale errno.
        if (err == QSerialPort::ResourceError || (err == QSerialPort::ReadError && deviceLost())) {
            // The text is captured before close() destroys the port object.
            const std::string why = m_port->errorString().toStdString();
            close();
            auto state = m_state.lock();
            if (!state)
                return;
            {
                std::lock_guard lock(state->mutex);
                // Set only after the port is closed. ComRd then returns what was queued, and
                // ComWrt stops.
                state->gone = true;
            }
            setDetail(state->number, "COM" + std::to_string(state->number) + ": " +
                                         state->device + " has gone (" + why + ").");
            state->changed.notify_all();
            return;
        }
        // Other errors, such as a ReadError while the line is still there, are cleared and the
        // port stays open.
        m_port->clearError();
    }

    // The device node has gone, or the line was hung up.
    bool deviceLost() const
    {
        // A device node missing to stat counts as lost. Otherwise a poll with no events requested
        // and a zero time-out still reports POLLHUP, POLLERR or POLLNVAL, which poll returns
        // whether asked for or not.
        struct stat st {};
        if (::stat(m_path.c_str(), &st) != 0)
            return true;
        pollfd line{static_cast<int>(m_port->handle()), 0, 0};
        return ::poll(&line, 1, 0) > 0 && (line.revents & (POLLHUP | POLLERR | POLLNVAL));
    }

    std::weak_ptr<PortState> m_state;
    std::unique_ptr<QSerialPort> m_port;
    std::string m_path;
};

// Runs fn in the port's worker thread and waits for it.
template <typename Fn>
void inWorker(PortState &state, Fn &&fn)
{
    // BlockingQueuedConnection blocks the calling thread until fn has finished in the worker
    // thread, so fn may capture the caller's locals by reference. It must not be called from the
    // worker thread itself, where it would deadlock.
    QMetaObject::invokeMethod(state.worker, std::forward<Fn>(fn), Qt::BlockingQueuedConnection);
}

// Order matters. First the closing flag is set and waiters are woken, so they return. Next the
// port is closed and the worker deleted inside its own thread, the thread the QObject belongs to.
// Last, the thread's event loop quits and the thread is joined.
void shutDown(PortState &state)
{
    {
        std::lock_guard lock(state.mutex);
        state.closing = true;
    }
    state.changed.notify_all();
    if (state.worker) {
        PortWorker *worker = state.worker;
        inWorker(state, [worker] {
            worker->close();
            delete worker;
        });
        // Cleared so a second shutDown skips the worker.
        state.worker = nullptr;
    }
    if (state.thread) {
        state.thread->quit();
        state.thread->wait();
        state.thread.reset();
    }
}

// Runs as the application's post routine. The map is swapped out under the lock and the ports are
// shut down without holding it. shutDown waits for worker threads whose error handler takes
// g_portsMutex in setDetail.
void closeAllPorts()
{
    std::map<int, std::shared_ptr<PortState>> ports;
    {
        std::lock_guard lock(g_portsMutex);
        ports.swap(g_ports);
    }
    for (auto &entry : ports)
        shutDown(*entry.second);
}

// The port for an I/O call: open, and the device not gone.
int usablePort(int port, std::shared_ptr<PortState> &state)
{
    // The same range check as the entry points. A gone device comes back as RS232_DEVICE_GONE,
    // which FlushInQ and FlushOutQ accept.
    if (port < 1 || port > kMaxPort)
        return RS232_INVALID_PORT;
    state = findPort(port);
    if (!state)
        return RS232_PORT_NOT_OPEN;
    std::lock_guard lock(state->mutex);
    return state->gone ? RS232_DEVICE_GONE : RS232_NO_ERROR;
}

// Example: "com3" becomes ResolveComPort(3). "COM", "COM3x" and "COM0" fall through and are used
// as paths. A null or empty name resolves the port's own number.
std::string devicePath(int port, const char *deviceName)
{
    if (!deviceName || !*deviceName)
        return portmap::ResolveComPort(port);
    // "COMn" names a port; anything else is a device path.
    if ((deviceName[0] == 'C' || deviceName[0] == 'c') && strncasecmp(deviceName, "COM", 3) == 0) {
        char *end = nullptr;
        long n = std::strtol(deviceName + 3, &end, 10);
        if (end != deviceName + 3 && *end == '\0' && n >= 1 && n <= kMaxPort)
            return portmap::ResolveComPort(static_cast<int>(n));
    }
    return deviceName;
}

}  // namespace

int OpenComConfig(int port, const char *deviceName, long baudRate, int parity, int dataBits,
                  int stopBits, int inputQueueSize, int outputQueueSize)
{
    if (port < 1 || port > kMaxPort)
        return fail(RS232_INVALID_PORT);
    // Data bits must lie in 5..8, stop bits in 1..2, and parity between NO_PARITY and EVEN_PARITY.
    if (baudRate <= 0 || parity < NO_PARITY || parity > EVEN_PARITY || dataBits < 5 ||
        dataBits > 8 || stopBits < 1 || stopBits > 2)
        return fail(RS232_BAD_PARAMETER);
    // The worker thread and event delivery need a QCoreApplication.
    if (!QCoreApplication::instance()) {
        setDetail(port, "The serial layer needs the engine to be started first.");
        return fail(RS232_UNEXPECTED_ERROR);
    }
    // Opening a port that is already open closes it first, losing its queued bytes and its
    // callback.
    if (findPort(port))
        CloseCom(port);

    const std::string label = "COM" + std::to_string(port);
    const std::string path = devicePath(port, deviceName);
    if (path.empty()) {
        setDetail(port, label + ": no serial device has that number.");
        return fail(RS232_DEVICE_NOT_FOUND);
    }
    // The device is checked before any thread is started. A non-empty link target shows the path
    // came from the port map's link.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        const std::string link = portmap::LinkTarget(port);
        setDetail(port, label + ": the device " + path + " does not exist" +
                            (link.empty() ? "." : " (the port map's link is stale)."));
        return fail(RS232_DEVICE_NOT_FOUND);
    }

    auto state = std::make_shared<PortState>();
    state->number = port;
    state->device = path;
    // A size of zero or less takes the default of 512.
    state->inQueueSize = inputQueueSize > 0 ? inputQueueSize : kDefaultQueueSize;
    state->outQueueSize = outputQueueSize > 0 ? outputQueueSize : kDefaultQueueSize;
    state->thread = std::make_unique<QThread>();
    state->thread->setObjectName(QString::fromStdString(label));
    // The worker is created here and moved before the thread starts, so its slots, and the
    // QSerialPort it creates in open, live in the new thread.
    state->worker = new PortWorker(state);
    state->worker->moveToThread(state->thread.get());
    state->thread->start();

    int rc = RS232_NO_ERROR;
    std::string detail;
    PortWorker *worker = state->worker;
    // rc and detail are captured by reference, which works because inWorker waits for the lambda.
    inWorker(*state, [&] { rc = worker->open(path, label, baudRate, parity, dataBits, stopBits, detail); });
    if (rc != RS232_NO_ERROR) {
        shutDown(*state);
        setDetail(port, detail);
        return fail(rc);
    }
    {
        // The state is published only after a successful open, so no other call ever sees a
        // half-opened port.
        std::lock_guard lock(g_portsMutex);
        g_ports[port] = state;
        g_details[port].clear();
        if (!g_postRoutineInstalled) {
            // Runs when the application object is destroyed and closes every port still open.
            qAddPostRoutine(closeAllPorts);
            g_postRoutineInstalled = true;
        }
    }
    return ok();
}

int CloseCom(int port)
{
    if (port < 1 || port > kMaxPort)
        return fail(RS232_INVALID_PORT);
    std::shared_ptr<PortState> state;
    {
        std::lock_guard lock(g_portsMutex);
        // The port is taken out of the map before shutDown. New calls then see RS232_PORT_NOT_OPEN
        // while shutDown waits, and deliverEvent drops events posted earlier.
        auto it = g_ports.find(port);
        if (it == g_ports.end())
            return fail(RS232_PORT_NOT_OPEN);
        state = it->second;
        g_ports.erase(it);
    }
    shutDown(*state);
    return ok();
}

int ComRd(int port, char *buffer, int count)
{
    std::shared_ptr<PortState> state;
    if (port < 1 || port > kMaxPort)
        return fail(RS232_INVALID_PORT);
    state = findPort(port);
    if (!state)
        return fail(RS232_PORT_NOT_OPEN);
    // A count of 0 needs no buffer and returns 0 at once, since the wait condition already holds.
    if (count < 0 || (count > 0 && !buffer))
        return fail(RS232_BAD_PARAMETER);

    std::unique_lock lock(state->mutex);
    // The deadline uses the port's time-out read under the lock. A time-out of 0 takes only what
    // is queued now.
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(state->timeout));
    const auto arrived = [&] {
        return state->inQueue.size() >= static_cast<size_t>(count) || state->gone ||
               state->closing;
    };
    // Waits in slices. Between slices the port's mutex is released for wait.serve(), so the worker
    // can keep appending meanwhile.
    engine::detail::BlockingWait wait;
    while (!state->changed.wait_until(lock, wait.sliceEnd(deadline), arrived)
           && Clock::now() < deadline) {
        lock.unlock();
        wait.serve();
        lock.lock();
    }
    const size_t n = std::min(state->inQueue.size(), static_cast<size_t>(count));
    if (n > 0) {
        std::memcpy(buffer, state->inQueue.data(), n);
        state->inQueue.erase(0, n);
    }
    // A short read still returns its count but sets the last error. Example: count 10 with 4 bytes
    // queued at the deadline returns 4 with RS232_TIMEOUT.
    if (n == static_cast<size_t>(count))
        return ok(static_cast<int>(n));
    if (state->gone || state->closing) {
        if (n == 0)
            return fail(state->gone ? RS232_DEVICE_GONE : RS232_PORT_NOT_OPEN);
        t_lastError = state->gone ? RS232_DEVICE_GONE : RS232_PORT_NOT_OPEN;
        return static_cast<int>(n);
    }
    t_lastError = RS232_TIMEOUT;
    return static_cast<int>(n);
}

int ComWrt(int port, const char *buffer, int count)
{
    std::shared_ptr<PortState> state;
    if (int rc = usablePort(port, state); rc != RS232_NO_ERROR)
        return fail(rc);
    if (count < 0 || (count > 0 && !buffer))
        return fail(RS232_BAD_PARAMETER);
    if (count == 0)
        return ok(0);

    double timeout;
    {
        std::lock_guard lock(state->mutex);
        // The time-out is read once, under the lock, and the deadline covers the whole call, not
        // each chunk.
        timeout = state->timeout;
    }
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(timeout));
    PortWorker *worker = state->worker;
    // Example: count 1000, outQueueSize 512 and an empty queue. The first pass takes 512 bytes,
    // then waits until bytesToWrite drops below 512 and takes whatever fits next.
    int total = 0;
    for (;;) {
        int n = 0;
        inWorker(*state, [&] { n = worker->write(buffer + total, count - total); });
        if (n < 0) {
            // Marking the port gone here makes later calls fail in usablePort.
            if (n == RS232_DEVICE_GONE) {
                std::lock_guard lock(state->mutex);
                state->gone = true;
            }
            // After a partial write, the count is returned and the code goes to the last error.
            if (total == 0)
                return fail(n);
            t_lastError = n;
            return total;
        }
        total += n;
        if (total == count)
            return ok(total);
        // The output queue is full: wait for room until the time-out.
        std::unique_lock lock(state->mutex);
        const auto hasRoom = [&] {
            return state->bytesToWrite < state->outQueueSize || state->gone || state->closing;
        };
        engine::detail::BlockingWait wait;
        bool room;
        while (!(room = state->changed.wait_until(lock, wait.sliceEnd(deadline), hasRoom))
               && Clock::now() < deadline) {
            lock.unlock();
            wait.serve();
            lock.lock();
        }
        // Bytes already handed to the port stay queued even though the call returns early.
        if (!room || state->gone || state->closing) {
            t_lastError = state->gone ? RS232_DEVICE_GONE : RS232_TIMEOUT;
            return total;
        }
    }
}

int FlushInQ(int port)
{
    std::shared_ptr<PortState> state;
    // A gone port is accepted so its leftover input can still be discarded. The device is flushed
    // before inQueue is cleared, so bytes drained in between are discarded too.
    if (int rc = usablePort(port, state); rc != RS232_NO_ERROR && rc != RS232_DEVICE_GONE)
        return fail(rc);
    PortWorker *worker = state->worker;
    inWorker(*state, [worker] { worker->flushInput(); });
    std::lock_guard lock(state->mutex);
    state->inQueue.clear();
    return ok();
}

int FlushOutQ(int port)
{
    std::shared_ptr<PortState> state;
    // Accepts a gone port as FlushInQ does. flushOutput itself copes with a closed port.
    if (int rc = usablePort(port, state); rc != RS232_NO_ERROR && rc != RS232_DEVICE_GONE)
        return fail(rc);
    PortWorker *worker = state->worker;
    inWorker(*state, [worker] { worker->flushOutput(); });
    return ok();
}

int GetInQLen(int port)
{
    if (port < 1 || port > kMaxPort)
        return fail(RS232_INVALID_PORT);
    std::shared_ptr<PortState> state = findPort(port);
    if (!state)
        return fail(RS232_PORT_NOT_OPEN);
    // Under the lock, so the length matches what drain and ComRd have finished.
    std::lock_guard lock(state->mutex);
    // What arrived before the device went can still be read.
    if (state->inQueue.empty() && state->gone)
        return fail(RS232_DEVICE_GONE);
    return ok(static_cast<int>(state->inQueue.size()));
}

int SetComTime(int port, double seconds)
{
    if (port < 1 || port > kMaxPort)
        return fail(RS232_INVALID_PORT);
    std::shared_ptr<PortState> state = findPort(port);
    if (!state)
        return fail(RS232_PORT_NOT_OPEN);
    // !(seconds >= 0.0) rejects NaN as well as negative values. The new time-out applies from the
    // next ComRd or ComWrt. A wait already under way keeps its deadline.
    if (!(seconds >= 0.0) || seconds > 1e6)
        return fail(RS232_BAD_PARAMETER);
    std::lock_guard lock(state->mutex);
    state->timeout = seconds;
    return ok();
}

int SetCTSMode(int port, int mode)
{
    std::shared_ptr<PortState> state;
    if (int rc = usablePort(port, state); rc != RS232_NO_ERROR)
        return fail(rc);
    // Only the two modes are accepted. CTS/RTS turns on QSerialPort's hardware flow control.
    if (mode != LWRS_HWHANDSHAKE_OFF && mode != LWRS_HWHANDSHAKE_CTS_RTS)
        return fail(RS232_BAD_PARAMETER);
    PortWorker *worker = state->worker;
    inWorker(*state, [worker, mode] { worker->setHandshake(mode == LWRS_HWHANDSHAKE_CTS_RTS); });
    return ok();
}

int InstallComCallback(int port, int eventMask, int /*notifyCount*/, int eventCharacter,
                       ComCallbackPtr fn, void *callbackData)
{
    if (port < 1 || port > kMaxPort)
        return fail(RS232_INVALID_PORT);
    std::shared_ptr<PortState> state = findPort(port);
    if (!state)
        return fail(RS232_PORT_NOT_OPEN);
    const int known = LWRS_RXFLAG | LWRS_RXCHAR | LWRS_TXEMPTY;
    // notifyCount is ignored. A nonzero mask needs fn, and LWRS_RXFLAG needs a character in
    // 0..255. Mask 0 removes the callback. Each call replaces all earlier settings.
    if ((eventMask & ~known) || (eventMask && !fn) ||
        ((eventMask & LWRS_RXFLAG) && (eventCharacter < 0 || eventCharacter > 255)))
        return fail(RS232_BAD_PARAMETER);
    std::lock_guard lock(state->mutex);
    state->eventMask = eventMask;
    state->eventChar = (eventMask & LWRS_RXFLAG) ? eventCharacter : -1;
    state->callback = eventMask ? fn : nullptr;
    state->callbackData = eventMask ? callbackData : nullptr;
    return ok();
}

int ReturnRS232Err(void)
{
    // Per thread: a call made on another thread does not change it.
    return t_lastError;
}

const char *GetRS232ErrorString(int code)
{
    // Each code has a fixed text. Codes not listed get a generic one.
    switch (code) {
    case RS232_NO_ERROR: return "No error.";
    case RS232_UNKNOWN_SYSTEM_ERROR: return "System error in the serial port layer.";
    case RS232_INVALID_PORT: return "Invalid port number.";
    case RS232_PORT_NOT_OPEN: return "Port is not open.";
    case RS232_UNEXPECTED_ERROR: return "Unexpected error on the serial port.";
    case RS232_CANNOT_OPEN: return "Cannot open the port.";
    case RS232_ACCESS_DENIED: return "Access to the serial port was denied.";
    case RS232_DEVICE_NOT_FOUND: return "Serial device not found.";
    case RS232_DEVICE_GONE: return "The serial device has been disconnected; the port was closed.";
    case RS232_BAD_PARAMETER: return "Invalid parameter.";
    case RS232_WRITE_FAILED: return "Write to the serial port failed.";
    case RS232_READ_FAILED: return "Read from the serial port failed.";
    case RS232_TIMEOUT: return "Timeout error.";
    case RS232_FRAME_NOT_FOUND: return "Frame not found: no complete reply was received.";
    default: return "Unknown serial port error.";
    }
}

const char *GetRS232ErrorDetail(int port)
{
    std::lock_guard lock(g_portsMutex);
    auto it = g_details.find(port);
    // The pointer refers to the stored string and changes with it when setDetail or a new open
    // replaces that port's text. An unknown port gets an empty string.
    return it == g_details.end() ? "" : it->second.c_str();
}
