// The port to the unit: opening it, the event-driven receive path, the block
// and framed readers, and the module's error report (to the listener).
#include "unit/comms.h"
#include "unit/comms_internal.h"

#include <cstring>
#include <string>

#include "unit/listener.h"
#include "unit/run.h"
#include "unit/unit.h"
#include "unit/tq7xx.h"
#include "engine/rs232.h"
#include "engine/utility.h"

unsigned char MsgRx[MSG_RX_SIZE];

namespace {

// Set the first time the receive callback logs an error, never cleared: a
// port that keeps failing fills the event log with one line, not hundreds.
int rxErrorLogged = 0;
// While a memory transfer reads the port itself, the event character in its
// data must not make the receive callback take bytes out of the transfer.
bool receiveHeld = false;

constexpr int kQueueSize = 32000;
constexpr int kFrameStartSearch = 50;       // bytes looked at for "%"
constexpr int kPacedOtherBytes = 5;         // non-"%" bytes the paced search accepts
constexpr int kPacedReadLimit = 10;         // timed-out reads repeated while the count is <= this
constexpr unsigned char kCR = 0x0D;

// Callers may pass any length; MsgRx holds 400 bytes and nothing may land
// beyond it.
int ClampToBuffer(int count)
{
    if (count < 0)
        return 0;
    return count > MSG_RX_SIZE ? MSG_RX_SIZE : count;
}

const char *ErrorText(int errorCode)
{
    if (errorCode == RS232_UNKNOWN_SYSTEM_ERROR)
        return "Unknown system error.";
    const char *text = GetRS232ErrorString(errorCode);
    return text ? text : "Unknown system error.";
}

void ShowError(const char *title, const char *text, const char *logText, unsigned char logIt)
{
    unit::Failure failure;
    failure.title = title;
    failure.shown = text;
    failure.logged = logText;
    failure.logIt = logIt != 0;
    unit::CurrentListener().failure(failure);
}

// Reads single bytes into MsgRx[0] until one is "%". Returns 1 when found,
// else the result to hand back (its dialog already shown).
int FindFrameStart(void)
{
    for (int i = 0; i < kFrameStartSearch; ++i) {
        int n = ComRd(comMgr.comPort, reinterpret_cast<char *>(MsgRx), 1);
        if (n != 1) {
            commMessageBox("Error", ReturnRS232Err(), 1);
            return n;
        }
        if (MsgRx[0] == '%')
            return 1;
    }
    commMessageBox("Error", RS232_FRAME_NOT_FOUND, 1);
    return RS232_FRAME_NOT_FOUND;
}

// Reads the reply after the "%" into MsgRx from its first byte up to the
// carriage return, which stays in the buffer but is not counted.
int ReadFrameBody(int maxLength)
{
    for (int i = 0; i < maxLength; ++i) {
        int n = ComRd(comMgr.comPort, reinterpret_cast<char *>(MsgRx) + i, 1);
        if (n != 1) {
            commMessageBox("Error", ReturnRS232Err(), 1);
            return n;
        }
        if (MsgRx[i] == kCR)
            return i;
    }
    commMessageBox("Error", RS232_FRAME_NOT_FOUND, 1);
    return RS232_FRAME_NOT_FOUND;
}

}  // namespace

int OpenTheComport(int port, int baudRate)
{
    return OpenThePort(port, "", baudRate);
}

int OpenThePort(int port, const char *device, int baudRate)
{
    int rc = OpenComConfig(port, device, baudRate, NO_PARITY, 8, 1, kQueueSize, kQueueSize);
    if (rc < 0) {
        // The code alone says "cannot open"; the device path and, for a
        // denied port, the fix are what the user needs to act on it. The fix
        // belongs in the popup: an event line holds the port and the device.
        const std::string detail = GetRS232ErrorDetail(port);
        if (!detail.empty()) {
            std::string text = ErrorText(rc);
            std::string shown = text + "\n\n" + detail;
            const size_t headlineEnd = detail.find(". ");
            std::string logged =
                text + " " + (headlineEnd == std::string::npos ? detail : detail.substr(0, headlineEnd + 1));
            for (char &c : logged)
                if (c == '\n' || c == '\r')
                    c = ' ';
            ShowError("Error", shown.c_str(), logged.c_str(), 1);
        } else {
            commMessageBox("Error", rc, 1);
        }
        return rc;
    }
    SetCTSMode(port, LWRS_HWHANDSHAKE_OFF);
    FlushInQ(port);
    FlushOutQ(port);
    return rc;
}

int InstallReceiveCallback(int port)
{
    return InstallComCallback(port, LWRS_RXFLAG, 0, kEventChar, Event_Char_Detect_Func, nullptr);
}

void HoldReceiveCallback(int hold)
{
    receiveHeld = hold != 0;
}

void Event_Char_Detect_Func(int portNumber, int /*eventMask*/, void * /*callbackData*/)
{
    if (receiveHeld)
        return;
    int result = 0;
    int count = GetInQLen(portNumber);
    if (count > 0) {
        if (count > MSG_RX_SIZE)
            count = MSG_RX_SIZE;
        SetComTime(portNumber, 1.0);
        std::memset(MsgRx, 0xFF, sizeof MsgRx);
        result = ComRd(portNumber, reinterpret_cast<char *>(MsgRx), count);
        if (result == count) {
            unit::HandleRecord();
            comMgr.offlineTicks = GetOffline();
        }
    }
    if (result < 0) {
        unit::CurrentListener().receiveFailed(rxErrorLogged ? nullptr : ErrorText(result));
        rxErrorLogged = 1;
    }
    // Whatever followed the record, and whatever arrived after the count was
    // taken, goes: the next "d" starts from a clean queue.
    FlushInQ(portNumber);
}

int GetFromPort(int count)
{
    std::memset(MsgRx, 0, sizeof MsgRx);
    int n = ComRd(comMgr.comPort, reinterpret_cast<char *>(MsgRx), ClampToBuffer(count));
    if (n < 0) {
        commMessageBox("Error", ReturnRS232Err(), 1);
        return -1;
    }
    int err = ReturnRS232Err();
    if (n == 0) {
        if (err == RS232_TIMEOUT)
            return 0;
        commMessageBox("Error", RS232_UNEXPECTED_ERROR, 1);
        return RS232_UNEXPECTED_ERROR;
    }
    if (err == RS232_TIMEOUT || err == RS232_NO_ERROR)
        return 1;
    commMessageBox("Error", RS232_UNEXPECTED_ERROR, 1);
    return RS232_UNEXPECTED_ERROR;
}

int GetPort(void)
{
    return GetFromPort(MSG_RX_SIZE);
}

void SetGetPortTime(int seconds)
{
    SetComTime(comMgr.comPort, static_cast<double>(seconds));
}

int GetMsgFromPort(int maxLength)
{
    std::memset(MsgRx, 0, sizeof MsgRx);
    int found = FindFrameStart();
    if (found != 1)
        return found;
    return ReadFrameBody(ClampToBuffer(maxLength));
}

int GetMsgFromPortWait(int maxLength)
{
    SetComTime(comMgr.comPort, 0.05);
    std::memset(MsgRx, 0xFF, sizeof MsgRx);
    int reads = 0;
    int others = 0;
    for (;;) {
        Delay(0.2);
        int n = ComRd(comMgr.comPort, reinterpret_cast<char *>(MsgRx), 1);
        ++reads;
        if (n == 1) {
            if (MsgRx[0] == '%')
                break;
            if (++others >= kPacedOtherBytes) {
                commMessageBox("Error", RS232_FRAME_NOT_FOUND, 1);
                return RS232_FRAME_NOT_FOUND;
            }
            continue;
        }
        int err = ReturnRS232Err();
        if (n == 0 && err == RS232_TIMEOUT && reads <= kPacedReadLimit)
            continue;
        commMessageBox("Error", err, 1);
        return n;
    }
    return ReadFrameBody(ClampToBuffer(maxLength));
}

int GetMsg(void)
{
    SetComTime(comMgr.comPort, 5.0);
    return GetMsgFromPort(MSG_RX_SIZE) > 0 ? 1 : 0;
}

int GetMsgEx(void)
{
    SetComTime(comMgr.comPort, 60.0);
    return GetMsgFromPort(MSG_RX_SIZE) > 0 ? 1 : 0;
}

void commMessageBox(const char *title, int errorCode, unsigned char logIt)
{
    const char *text = ErrorText(errorCode);
    ShowError(title, text, text, logIt);
}

namespace comms_testing {

int RxErrorLogged() { return rxErrorLogged; }
void ClearRxErrorLogged() { rxErrorLogged = 0; }

} // namespace comms_testing
