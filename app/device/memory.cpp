// The unit's memory: downloading what it holds into a text file of the
// user's choice, block by block as it arrives, and erasing it.
#include "device/device.h"
#include "device/memory_internal.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "unit/comms.h"
#include "shell/messages.h"
#include "shell/shell.h"
#include "unit/tq7xx.h"
#include "engine/fileio.h"
#include "engine/ui.h"
#include "engine/utility.h"
#include "tq7xx_uir.h"

namespace {

constexpr double kErasePause = 3.0;
// Far above any unit's memory: a line that never falls quiet cannot fill the
// disk.
long long downloadLimit = 16LL * 1024 * 1024;

// Input off on the settings panel and the calling panel while the unit is
// busy, the busy message over them.
class Busy {
public:
    Busy(int panel, const char *message) : m_panel(panel)
    {
        SetInputMode(settingsPanel, -1, 0);
        SetInputMode(m_panel, -1, 0);
        HoldReceiveCallback(1);
        DisplayMagicMsg(message);
    }
    ~Busy() { End(); }
    void End()
    {
        if (m_ended)
            return;
        m_ended = true;
        HideMagicMsg();
        HoldReceiveCallback(0);
        SetInputMode(settingsPanel, -1, 1);
        SetInputMode(m_panel, -1, 1);
    }

private:
    int m_panel;
    bool m_ended = false;
};

// The chosen file cannot be opened: nothing is sent to the unit.
void ReportOpenFailure()
{
    char text[300];
    std::snprintf(text, sizeof text, "%s. Memory download aborted.", FileErrorText().c_str());
    MyMessageBox("Error", text, 1, LOG_ERR);
}

void Incomplete(Busy &busy, int &file)
{
    busy.End();
    if (file > 0)
        CVI_CloseFile(file);
    file = -1;
    MyMessageBox("Warning", "Memory download incomplete!", 1, LOG_WARN);
}

} // namespace

int Download(int panel, int, int event, void *, int, int)
{
    if (event != EVENT_COMMIT)
        return 0;
    char path[260] = "";
    const int chosen = FileSelectPopup("", ".txt", "", "Save Memory Download", VAL_SAVE_BUTTON, 0,
                                       1, 1, 0, path);
    if (chosen != VAL_EXISTING_FILE_SELECTED && chosen != VAL_NEW_FILE_SELECTED)
        return 0;

    // Binary: the file holds the bytes as the unit sent them.
    int file = CVI_OpenFile(path, VAL_READ_WRITE, VAL_OPEN_AS_IS, VAL_BINARY);
    if (file <= 0) {
        ReportOpenFailure();
        return 0;
    }
    if (!ConfirmPopup("Memory Download",
                      "Memory content will be saved to the selected file, continue?")) {
        CVI_CloseFile(file);
        if (chosen == VAL_NEW_FILE_SELECTED)
            CVI_DeleteFile(path);
        return 0;
    }
    // The former content goes only now that the user said yes.
    CVI_CloseFile(file);
    file = CVI_OpenFile(path, VAL_READ_WRITE, VAL_TRUNCATE, VAL_BINARY);
    if (file <= 0) {
        ReportOpenFailure();
        return 0;
    }

    Busy busy(panel, "Reading memory...");
    DownloadSteps steps;
    steps.write = [](const unsigned char *bytes, int count, void *context) {
        return CVI_WriteFile(*static_cast<int *>(context), reinterpret_cast<const char *>(bytes), count)
               == count;
    };
    steps.sent = [](void *) { DisplayMagicMsg("Downloading records..."); };
    steps.context = &file;
    steps.limit = downloadLimit;
    const long long records = DownloadMemory(steps);
    if (records < 0) {
        Incomplete(busy, file);
        return 0;
    }
    if (CVI_CloseFile(file) != 0) {
        file = -1;
        Incomplete(busy, file);
        return 0;
    }
    file = -1;

    std::snprintf(comMgr.memFile, sizeof comMgr.memFile, "%s", path);
    SetCtrlAttribute(panel, SETTINGS_VIEW, ATTR_DIMMED, 0);
    busy.End();
    char text[96];
    std::snprintf(text, sizeof text, "Memory download complete with %lld records.", records);
    MyMessageBox("Success", text, 1, LOG_INFO);
    return 0;
}

int Erase(int panel, int, int event, void *, int, int)
{
    if (event != EVENT_COMMIT)
        return 0;
    if (!ConfirmPopup("Memory Erase", "Device memory content will be erased, continue?"))
        return 0;
    Busy busy(panel, "Erasing memory...");
    if (SendMsg(CMD_ERASE, 0.0f)) {
        Delay(kErasePause);
        HideMagicMsg();
        MyMessageBox("Success", "Memory erase complete.", 1, LOG_INFO);
        busy.End();
    } else {
        busy.End();
        MyMessageBox("Warning", "Memory erase incomplete!", 1, LOG_WARN);
    }
    return 0;
}

namespace memory_testing {

void SetDownloadLimit(long long bytes) { downloadLimit = bytes; }

} // namespace memory_testing
