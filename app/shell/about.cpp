// About, help, password and the event-log menu entry.
#include "shell/shell.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "shell/messages.h"
#include "unit/tq7xx.h"
#include "engine/toolbox.h"
#include "engine/ui.h"
#include "engine/utility.h"
#include "histbuf/histbuf.h"
#include "tq7xx_uir.h"
#include "webview/iedemo.h"

namespace {

constexpr char kHelpFile[] = "tq7xx_prgmr.hlp";

// The About popup's texts sit centred on x = 350, in the area right of the
// badge.
constexpr int kAboutAreaTop = 0;
constexpr int kAboutAreaLeft = 220;
constexpr int kAboutAreaHeight = 304;
constexpr int kAboutAreaWidth = 260;

constexpr int kPasswordLength = 6;

// Where the expected password is kept: never as text, but as a salted,
// slow hash, in a key of its own beside the settings.
constexpr char kPasswordKey[] = "SOFTWARE\\Korvu\\TQ7xx Access\\Password";
constexpr char kPasswordValue[] = "Hash";
// What the program ships with.
constexpr char kShippedPasswordHash[] =
    "pbkdf2-sha256$100000$5a1c0ffee0ddba11c0de7e57f00dbabe$"
    "9fd6922b851b0506c46610189d7f39bde02e2dbbd1f8484e218178d1fa2797d0";

void PlaceCentred(int panel, int control, int top)
{
    CenterCtrl(panel, control, kAboutAreaTop, kAboutAreaLeft, kAboutAreaHeight, kAboutAreaWidth);
    SetCtrlAttribute(panel, control, ATTR_TOP, top);
}

// A hash record: "pbkdf2-sha256$<iterations>$<salt hex>$<key hex>".
struct PasswordHash {
    int iterations = 0;
    std::string salt;
    std::string key;
};

// The record's parts, or false when any of them is out of shape or range. The
// iteration count comes from a file a user may edit, so it is held to what
// the key derivation accepts: a larger one would stop the program for good.
bool ParsePasswordHash(const std::string &record, PasswordHash &hash)
{
    constexpr char kScheme[] = "pbkdf2-sha256$";
    if (record.compare(0, sizeof kScheme - 1, kScheme) != 0)
        return false;
    const size_t a = sizeof kScheme - 2;
    const size_t b = record.find('$', a + 1);
    const size_t c = b == std::string::npos ? b : record.find('$', b + 1);
    if (c == std::string::npos)
        return false;
    const std::string count = record.substr(a + 1, b - a - 1);
    if (count.empty() || count.size() > 9
        || count.find_first_not_of("0123456789") != std::string::npos)
        return false;
    hash.iterations = std::atoi(count.c_str());
    hash.salt = record.substr(b + 1, c - b - 1);
    hash.key = record.substr(c + 1);
    auto isHex = [](const std::string &text) {
        return !text.empty() && text.find_first_not_of("0123456789abcdef") == std::string::npos;
    };
    return hash.iterations >= 1 && hash.iterations <= PASSWORD_KEY_MAX_ITERATIONS
           && isHex(hash.salt) && hash.salt.size() % 2 == 0 && isHex(hash.key) && hash.key.size() == 64;
}

// The stored hash; the shipped one when the setting is missing or its record
// cannot be used.
PasswordHash ExpectedPasswordHash()
{
    PasswordHash hash;
    char stored[256] = "";
    unsigned int size = 0;
    if (RegReadString(REGKEY_HKLM, kPasswordKey, kPasswordValue,
                      reinterpret_cast<unsigned char *>(stored), sizeof stored, &size) == 0) {
        stored[sizeof stored - 1] = '\0';
        if (ParsePasswordHash(stored, hash))
            return hash;
    }
    ParsePasswordHash(kShippedPasswordHash, hash);
    return hash;
}

bool PasswordMatches(const char *typed)
{
    const PasswordHash hash = ExpectedPasswordHash();
    char derived[65] = "";
    if (DerivePasswordKey(typed, hash.salt.c_str(), hash.iterations, derived) != 0)
        return false;
    // Every digit is compared, so the time taken does not tell how many matched.
    unsigned char diff = 0;
    for (size_t i = 0; i < 64; ++i)
        diff |= static_cast<unsigned char>(derived[i] ^ hash.key[i]);
    return diff == 0;
}

} // namespace

void AppHideHistory(void)
{
    comMgr.showHistory = 0;
}

void MenuViewHistory(int, int, void *, int)
{
    ShowHistoryPanel();
}

// A menu entry kept for the firmware programmer; it has nothing to do here.
void MenuMsp430(int, int, void *, int)
{
}

// Bound to a control by the panel file; it has nothing to do.
int AdcComSelect(int, int, int, void *, int, int)
{
    return 0;
}

void DisplayAbout(void)
{
    const int panel = LoadPanel(0, "tq7xx.uir", PNL_ABOUT);
    if (panel < 0) {
        MyMessageBox("About", "Version Information not Available!", 0, 3);
        return;
    }
    const char notice[] = "Copyright \xA9 KORVUSOFT. All rights reserved.";
    const char title[] = "KORVUSOFT\xAE IR TQ7xx Access";
    char firmware[64], software[64];
    std::snprintf(firmware, sizeof firmware, "Firmware Info: TQ-%dx Series ", comMgr.modelCode);
    std::snprintf(software, sizeof software, "Software Version: %s", VERSION);

    SetCtrlVal(panel, ABOUT_NOTICE, notice);
    PlaceCentred(panel, ABOUT_NOTICE, 100);
    SetCtrlVal(panel, ABOUT_TITLE, title);
    PlaceCentred(panel, ABOUT_TITLE, 130);
    SetCtrlVal(panel, ABOUT_FIRMWARE, firmware);
    PlaceCentred(panel, ABOUT_FIRMWARE, 160);
    SetCtrlVal(panel, ABOUT_SW_VERSION, software);
    PlaceCentred(panel, ABOUT_SW_VERSION, 190);
    PlaceCentred(panel, ABOUT_EXTRA_LINE, 220);
    SetCtrlAttribute(panel, ABOUT_HIDDEN, ATTR_VISIBLE, 0);
    PlaceCentred(panel, ABOUT_BOTTOM, 260);
    InstallPopup(panel);
}

void DisplayPassword(void)
{
    const int panel = LoadPanel(0, "tq7xx.uir", PNL_PASSWORD);
    if (panel < 0)
        return;
    PasswordCtrl_ConvertFromString(panel, PASSWORD_ENTRY);
    PasswordCtrl_SetAttribute(panel, PASSWORD_ENTRY, ATTR_PASSWORD_MAX_LENGTH, kPasswordLength);
    InstallPopup(panel);
}

void MenuAbout(int, int, void *, int)
{
    DisplayAbout();
}

int VersionCB(int, int, int event, void *, int, int)
{
    if (event == EVENT_COMMIT)
        DisplayAbout();
    return 0;
}

int OkAbout(int panel, int, int event, void *, int, int)
{
    if (event == EVENT_COMMIT)
        DiscardPanel(panel);
    return 0;
}

int test(int, int, int event, void *, int, int)
{
    if (event == EVENT_COMMIT)
        DisplayPassword();
    return 0;
}

// The About and password popups: the close box and Escape close them as
// their OK and Cancel buttons do.
int DiscardOnClose(int panel, int event, void *, int, int)
{
    if (event == EVENT_CLOSE)
        DiscardPanel(panel);
    return 0;
}

int PassOkCB(int panel, int, int event, void *, int, int)
{
    if (event != EVENT_COMMIT)
        return 0;
    char typed[kPasswordLength + 2] = "";
    PasswordCtrl_GetAttribute(panel, PASSWORD_ENTRY, ATTR_PASSWORD_VAL, typed);
    if (PasswordMatches(typed))
        DiscardPanel(panel);
    else
        SetActiveCtrl(panel, PASSWORD_ENTRY);   // to type it again, however OK was pressed
    return 0;
}

int PassCancelCB(int panel, int, int event, void *, int, int)
{
    if (event == EVENT_COMMIT)
        DiscardPanel(panel);
    return 0;
}

void DisplayHelpTopics(int, int, void *, int)
{
    SystemHelp(kHelpFile, HELP_CONTENTS, 0, nullptr);
}

int CentralHelp(int, int, int event, void *, int, int)
{
    if (event == EVENT_COMMIT)
        ChangeURL(kProductPage);
    return 0;
}
