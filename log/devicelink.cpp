// The logger's side of the device layer: failures as lines on stderr.
#include "comms/devicelink.h"
#include "logger.h"

#include <cstdio>
#include <cstring>
#include <string>

extern "C" {

void DeviceShowError(const char *title, const char *shown, const char * /*logged*/,
                     unsigned char /*logIt*/)
{
    // The popup's text may span lines; stderr gets one line per failure.
    std::string text = shown ? shown : "";
    for (char &c : text)
        if (c == '\n' || c == '\r')
            c = ' ';
    std::fprintf(stderr, "tq7xx-log: %s: %s\n", title ? title : "Error", text.c_str());
}

void DeviceReceiveFailed(const char *text)
{
    if (text)
        std::fprintf(stderr, "tq7xx-log: receive failed: %s\n", text);
}

int DeviceRecordReceived(void)
{
    return logger::RecordReceived();
}

void DeviceServeEvents(void) {}

void DeviceWriteFailed(void) {}
}
