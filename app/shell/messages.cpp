// Messages to the user, the busy panel, and the modes of MAIN_GO.

#include "shell/messages.h"
#include "shell/messages_internal.h"

#include "shell/shell.h"
#include "unit/tq7xx.h"
#include "engine/toolbox.h"
#include "engine/fileio.h"
#include "engine/ui.h"
#include "engine/utility.h"
#include "histbuf/histbuf.h"
#include "tq7xx_uir.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

int magicmsg__ = 0;

namespace {

// The error state last given to SetErrorLed.
int isError = 0;

// Controls of the main window that a monitoring run or a search locks.
void setDimmed(int panel, std::initializer_list<int> controls, int dimmed)
{
    for (int control : controls)
        SetCtrlAttribute(panel, control, ATTR_DIMMED, dimmed);
}

// The unit settings, which only make sense to change while a unit is known.
void setUnitSettingsDimmed(int dimmed)
{
    setDimmed(settingsPanel,
              {SETTINGS_EMISSIVITY, SETTINGS_INTERVAL, SETTINGS_AMBIENT, SETTINGS_UNITS,
               SETTINGS_HAL, SETTINGS_LAL},
              dimmed);
}

void setGoButton(const char *label, int colour, int letter)
{
    SetCtrlAttribute(mainPanel, MAIN_GO, ATTR_LABEL_TEXT, label);
    SetCtrlAttribute(mainPanel, MAIN_GO, ATTR_LABEL_COLOR, colour);
    SetCtrlAttribute(mainPanel, MAIN_GO, ATTR_SHORTCUT_KEY, VAL_MENUKEY_MODIFIER | letter);
}

constexpr int kErrMsgTextSize = 500;
// An empty message would make a panel too narrow to show its OK button, and a
// modal popup that cannot be closed locks the program.
constexpr int kErrMsgMinWidth = 120;

}  // namespace

void MyMessageBox(const char *title, const char *message, unsigned char logIt, int kind)
{
    CVI_Beep();
    if (logIt)
        SendStat(kind, message, 0, 0);
    MessagePopup(title, message);
}

std::string FileErrorText(void)
{
    std::string text = GetFmtIOErrorString(GetFmtIOError());
    while (!text.empty() && text.back() == '.')
        text.pop_back();
    return text;
}

int DisplayMagicMsg(const char *message)
{
    if (!message)
        message = "";
    const int width = 10 * static_cast<int>(std::strlen(message));
    int rc = SetPanelAttribute(magicmsg__, ATTR_WIDTH, width);
    if (rc < 0)
        return rc;
    SetPanelAttribute(magicmsg__, ATTR_TOP, VAL_AUTO_CENTER);
    SetPanelAttribute(magicmsg__, ATTR_LEFT, VAL_AUTO_CENTER);
    SetCtrlVal(magicmsg__, BUSY_TEXT, message);
    CenterCtrl(magicmsg__, BUSY_TEXT, 0, 0, 75, width);
    SetCtrlAttribute(magicmsg__, BUSY_TEXT, ATTR_TOP, 25);
    rc = InstallPopup(magicmsg__);
    return rc < 0 ? rc : 0;
}

int HideMagicMsg(void)
{
    int rc = HidePanel(magicmsg__);
    return rc < 0 ? rc : 0;
}

int VekErrorMessage(const char *message)
{
    if (!message)
        message = "";
    const int width = std::max(kErrMsgMinWidth, 6 * static_cast<int>(std::strlen(message)));
    int panel = LoadPanel(0, "tq7xx.uir", PNL_ERRMSG);
    if (panel < 0)
        return panel;

    char text[kErrMsgTextSize];
    const size_t length = std::min(std::strlen(message), sizeof text - 1);
    std::memcpy(text, message, length);
    text[length] = '\0';

    SetPanelAttribute(panel, ATTR_WIDTH, width);
    SetPanelAttribute(panel, ATTR_TOP, VAL_AUTO_CENTER);
    SetPanelAttribute(panel, ATTR_LEFT, VAL_AUTO_CENTER);
    SetCtrlVal(panel, ERRMSG_TEXT, text);
    CenterCtrl(panel, ERRMSG_TEXT, 0, 0, 240, width);
    CenterCtrl(panel, ERRMSG_OK, 0, 0, 240, width);
    SetCtrlAttribute(panel, ERRMSG_TEXT, ATTR_TOP, 30);
    SetCtrlAttribute(panel, ERRMSG_OK, ATTR_TOP, 80);
    return InstallPopup(panel);
}

int ErrMsgOkCB(int panel, int, int event, void *, int, int)
{
    if (event == EVENT_COMMIT)
        DiscardPanel(panel);
    return 0;
}

int DimmAppWindow(int panel, int menuBar)
{
    SetPanelAttribute(panel, ATTR_DIMMED, 1);
    return SetMenuBarAttribute(menuBar, 0, ATTR_DIMMED, 1);
}

int UnDimmAppWindow(int panel, int menuBar)
{
    SetPanelAttribute(panel, ATTR_DIMMED, 0);
    return SetMenuBarAttribute(menuBar, 0, ATTR_DIMMED, 0);
}

namespace {

// A search dims GO and the buttons beside it; the keyboard, when it was on
// one of them, falls to "Print chart...", where Space would print. It goes
// back to GO (or FIND) when the search is over.
bool keyboardOnDimmedButton = false;

void giveGoTheKeyboardBack()
{
    if (keyboardOnDimmedButton)
        SetActiveCtrl(mainPanel, MAIN_GO);
    keyboardOnDimmedButton = false;
}

}  // namespace

int EnableUser(void)
{
    setGoButton("__GO", 0x008000, 'G');
    setDimmed(mainPanel, {MAIN_LOCKABLE_2, MAIN_LOCKABLE_3, MAIN_LOCKABLE_1, MAIN_GO, MAIN_PRINT}, 0);
    setUnitSettingsDimmed(0);
    giveGoTheKeyboardBack();
    return 0;
}

int DisableUser(void)
{
    setGoButton("__STOP", 0xFF0000, 'S');
    setDimmed(mainPanel, {MAIN_LOCKABLE_2, MAIN_LOCKABLE_1, MAIN_LOCKABLE_3, MAIN_PRINT}, 1);
    return 0;
}

int EnableFind(void)
{
    setGoButton("F__IND", MakeColor(0, 128, 192), 'I');
    setUnitSettingsDimmed(1);
    setDimmed(mainPanel, {MAIN_LOCKABLE_2, MAIN_LOCKABLE_3, MAIN_LOCKABLE_1, MAIN_GO, MAIN_PRINT}, 0);
    button_blinks |= kGoBlink;
    StopPCSound();
    giveGoTheKeyboardBack();
    return 0;
}

int DisableFind(void)
{
    const int focused = GetActiveCtrl(mainPanel);
    keyboardOnDimmedButton = keyboardOnDimmedButton || focused == MAIN_GO || focused == MAIN_LOCKABLE_1
                             || focused == MAIN_LOCKABLE_2 || focused == MAIN_LOCKABLE_3;
    setDimmed(mainPanel, {MAIN_LOCKABLE_2, MAIN_LOCKABLE_3, MAIN_GO, MAIN_LOCKABLE_1}, 1);
    return 0;
}

void SetErrorLed(int errorState, const char *message)
{
    isError = errorState;
    if (isError)
        CVI_Beep();
    if (message && *message)
        SendStat(isError ? LOG_ERR : LOG_STAT, message, 0, 0);
}

namespace messages_testing {

int IsError() { return isError; }
void SetIsError(int state) { isError = state; }

} // namespace messages_testing
