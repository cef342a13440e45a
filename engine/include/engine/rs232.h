// The engine's serial layer. Port n is COMn; on Linux COMn is resolved
// through the port-map folder (see portmap.h). Each open port keeps its own
// input queue fed from the device, so GetInQLen, FlushInQ, time-outs and the
// event-character callback work as a serial library's should.
#pragma once

enum { NO_PARITY = 0, ODD_PARITY = 1, EVEN_PARITY = 2 };
enum { LWRS_RXFLAG = 0x0001, LWRS_RXCHAR = 0x0002, LWRS_TXEMPTY = 0x0004 };

// Error codes (ReturnRS232Err and negative results).
enum {
    RS232_NO_ERROR = 0,
    RS232_UNKNOWN_SYSTEM_ERROR = -1,
    RS232_INVALID_PORT = -2,
    RS232_PORT_NOT_OPEN = -3,
    RS232_UNEXPECTED_ERROR = -4,
    RS232_CANNOT_OPEN = -6,
    RS232_ACCESS_DENIED = -7,
    RS232_DEVICE_NOT_FOUND = -8,
    RS232_DEVICE_GONE = -9,
    RS232_BAD_PARAMETER = -10,
    RS232_WRITE_FAILED = -11,
    RS232_READ_FAILED = -12,
    RS232_TIMEOUT = -99,
    RS232_FRAME_NOT_FOUND = -305,
};

// The highest port number (COM1000); port numbers start at 1.
enum { RS232_MAX_PORT = 1000 };

// What tells a serial device apart from others in a port list, in CP1252:
// its node, the product and its serial number as the system knows them
// ("ttyUSB0 FT232R USB UART (A10K5XYZ)"; the node alone for a device the
// system knows nothing more of). devicePath is in the file system's bytes (a
// name of the serial-port map). Returns the text's length (cut to size - 1),
// or RS232_BAD_PARAMETER.
int DescribeSerialDevice(const char *devicePath, char *text, int size);

using ComCallbackPtr = void (*)(int portNumber, int eventMask, void *callbackData);

// deviceName empty or null: the device the port map gives COMn
// (portmap::ResolveComPort); "COMm" names another port's device; anything else is a
// device path. Opening an open port closes it first. Bytes queued on the device
// before the open are discarded. Failures: RS232_DEVICE_NOT_FOUND,
// RS232_ACCESS_DENIED, RS232_CANNOT_OPEN (in use, or not a serial device), each
// with a detail (GetRS232ErrorDetail). The default time-out is 10 s.
// When the device goes away while open (its node removed, the line hung up:
// unplugged, the far end of a pseudo-terminal closed) the port is closed
// underneath and every later call on it
// but CloseCom and GetInQLen (while bytes are left) returns RS232_DEVICE_GONE.
int OpenComConfig(int port, const char *deviceName, long baudRate, int parity, int dataBits,
                  int stopBits, int inputQueueSize, int outputQueueSize);
int CloseCom(int port);
// Reads up to count bytes, waiting at most the port's time-out. Returns the
// count read (0 on a time-out, ReturnRS232Err() then -99) or a negative code.
int ComRd(int port, char *buffer, int count);
// Writes count bytes; with a time-out of 0 it never blocks on a free output
// queue. Returns the count written or a negative code.
int ComWrt(int port, const char *buffer, int count);
int FlushInQ(int port);
int FlushOutQ(int port);
int GetInQLen(int port);
// The time-out of the reads and writes that follow; 0: a read takes what is
// queued and a write what fits in the output queue, neither ever waits.
int SetComTime(int port, double seconds);
int SetCTSMode(int port, int mode);
enum { LWRS_HWHANDSHAKE_OFF = 0, LWRS_HWHANDSHAKE_CTS_RTS = 1 };
// Registers fn for the events in eventMask; with LWRS_RXFLAG it runs each
// time eventCharacter arrives. Delivered through the GUI event loop, so it
// runs whenever the program processes events. eventMask 0 removes it.
int InstallComCallback(int port, int eventMask, int notifyCount, int eventCharacter,
                       ComCallbackPtr fn, void *callbackData);
// Error of the last call of this layer (per thread).
int ReturnRS232Err(void);
const char *GetRS232ErrorString(int code);
// What went wrong with this port: a first sentence that names the port and the
// device, then, where there is one, the fix (for RS232_ACCESS_DENIED: the
// device's group when joining it would help, else its owner, group and mode).
// Set by a failed OpenComConfig and when the device goes; empty after a
// successful open. Valid until the next call of this layer for the port.
const char *GetRS232ErrorDetail(int port);

// A name under which COMn's device can be found again after it was pulled and
// plugged back: its /dev/serial/by-id name where it has one, else the device
// path COMn resolves to (a link's target), in the file system's bytes.
// Returns the name's length, RS232_DEVICE_NOT_FOUND when COMn stands for no
// device, RS232_BAD_PARAMETER when it does not fit in `size` bytes.
int GetComDeviceId(int port, char *id, int size);
// 1 when the device `id` (GetComDeviceId's for the same port) is there to be
// opened as COMn again, else 0.
int ComDevicePresent(int port, const char *id);
