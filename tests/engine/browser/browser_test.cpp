// Browser automation without a page: addresses, statuses and texts, bars and
// the instance's life. The web page itself is tested under Xvfb
// (tests/app/webview).
#include "engine_fixture.h"

#include "browser/address.h"
#include "engine/browser.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>
#include <cstring>
#include <string>

using namespace engine::testing;

namespace {

std::string statusString(int status)
{
    char text[512];
    // The buffer is filled with 'x' first, so the compared text depends on the terminator the call
    // writes, not on zero bytes already there.
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(CA_GetAutomationErrorString(status, text, sizeof text), 0);
    return text;
}

struct Address {
    const char *address;
    // An empty url means the address must be refused: the result is an invalid QUrl and a nonempty
    // reason.
    const char *url;   // empty: refused
};

}  // namespace

class AddressToUrl : public ::testing::TestWithParam<Address> {};

TEST_P(AddressToUrl, BecomesAWebAddress)
{
    const Address a = GetParam();
    QString why;
    const QUrl url = engine::browser::addressToUrl(QString::fromUtf8(a.address), &why);
    // A refused address must come back invalid with a reason; an accepted one must match the
    // expected text exactly, with the reason shown on failure.
    if (*a.url == '\0') {
        EXPECT_FALSE(url.isValid()) << url.toString().toStdString();
        EXPECT_FALSE(why.isEmpty());
    } else {
        EXPECT_EQ(url.toString().toStdString(), a.url) << why.toStdString();
    }
}

// The drive letters go through XDG_CONFIG_HOME's dosdevices links; the test
// process has none for C: or D:, so both stand for the root.
INSTANTIATE_TEST_SUITE_P(Addresses, AddressToUrl, ::testing::Values(
    Address{"http://127.0.0.1:8000/a/b.html", "http://127.0.0.1:8000/a/b.html"},
    Address{"https://host.example/x?q=1", "https://host.example/x?q=1"},
    Address{"http://host.example\\dir\\p.htm", "http://host.example/dir/p.htm"},
    Address{"www.korvusoft.example/tq7xx/index.html",
            "http://www.korvusoft.example/tq7xx/index.html"},
    Address{"localhost:8000/p.html", "http://localhost:8000/p.html"},
    Address{"/opt/tq7xx\\help.htm", "file:///opt/tq7xx/help.htm"},
    Address{"C:\\Program Files\\TQ7xx\\page.htm", "file:///Program Files/TQ7xx/page.htm"},
    Address{"d:/docs/../page.htm", "file:///page.htm"},
    Address{"\\\\server\\share\\page.htm", "file://server/share/page.htm"},
    Address{"about:blank", "about:blank"},
    Address{"", ""},
    Address{"   ", ""},
    Address{"http://", ""}));

TEST(AddressToUrlDrive, FollowsTheDosdevicesLink)
{
    // XDG_CONFIG_HOME is pointed at a fresh folder with one link "e:" to drive_e, then put back
    // right after the conversion, so later tests see the old value.
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QDir().mkpath(config.path() + "/tq7xx-access/dosdevices");
    QDir().mkpath(config.path() + "/drive_e/pages");
    ASSERT_TRUE(QFile::link(config.path() + "/drive_e",
                            config.path() + "/tq7xx-access/dosdevices/e:"));
    const QUrl url = engine::browser::addressToUrl("E:\\pages\\index.htm");
    qputenv("XDG_CONFIG_HOME", saved);
    // The expected path is the canonical one under drive_e, so the test passes only if the link e:
    // was followed.
    EXPECT_EQ(url.toLocalFile(), QDir(config.path()).canonicalPath() + "/drive_e/pages/index.htm");
}

TEST(AutomationStatus, TextsAreReadableAndAtMost255Characters)
{
    EXPECT_EQ(statusString(CA_ERR_BROWSER_CLOSED), "The browser window was closed.");
    EXPECT_EQ(statusString(CA_ERR_ADDRESS_TOO_LONG), "The address is longer than 259 characters.");
    // A status with no text of its own gets a generic text that includes its number.
    EXPECT_EQ(statusString(-1234), "Unknown automation status -1234.");
    // A long detail (here a long address) is cut, and so is a small buffer.
    CAObjHandle none = 0;
    VARIANT url{};
    // Both failing calls below return CA_ERR_BAD_HANDLE with a long detail; its text must still
    // stay within 255 characters.
    ASSERT_EQ(CA_VariantSetCString(&url, ("http://" + std::string(400, 'a')).c_str()), 0);
    EXPECT_EQ(SHDocVw_IWebBrowser2Navigate2(none, url, CA_DEFAULT_VAL, CA_DEFAULT_VAL,
                                            CA_DEFAULT_VAL, CA_DEFAULT_VAL),
              CA_ERR_BAD_HANDLE);
    CA_VariantClear(&url);
    EXPECT_EQ(SHDocVw_SetProperty(none, SHDocVw_IWebBrowser2Visible, CAVT_BOOL, VTRUE),
              CA_ERR_BAD_HANDLE);
    EXPECT_LE(statusString(CA_ERR_BAD_HANDLE).size(), 255u);
    char small[8];
    // An 8-byte buffer holds 7 characters and the terminator.
    ASSERT_EQ(CA_GetAutomationErrorString(CA_ERR_BROWSER_CLOSED, small, sizeof small), 0);
    EXPECT_STREQ(small, "The bro");
}

TEST(BrowserStart, WithoutTheWebEngineFailsWithItsReason)
{
    struct Case {
        const char *name;
        std::string module;      // empty: the one beside the program
        const char *processPath; // null: as the machine has it
        const char *reason;
    } cases[] = {
        {"no module", "/nonexistent/libtq7xx_webengine.so", nullptr, "libtq7xx_webengine.so"},
        {"no helper", "", "/nonexistent/QtWebEngineProcess", "/nonexistent/QtWebEngineProcess"},
    };
    // Each case breaks one part of the start and runs it, then puts the module path and the
    // environment back before checking, so the next case and later tests start from the normal
    // setup.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetBrowserModulePath(c.module);
        if (c.processPath)
            qputenv("QTWEBENGINEPROCESS_PATH", c.processPath);
        // The handle starts at 77, so the test sees the failed start write 0 to it.
        CAObjHandle handle = 77;
        const int status = SHDocVw_NewInternetExplorerIWebBrowser2(nullptr, 1, LOCALE_NEUTRAL, 0, &handle);
        const std::string text = statusString(status);
        qunsetenv("QTWEBENGINEPROCESS_PATH");
        SetBrowserModulePath("");
        EXPECT_EQ(status, CA_ERR_BROWSER_START);
        EXPECT_EQ(handle, 0);
        EXPECT_EQ(text.rfind("The web browser could not be started: ", 0), 0u) << text;
        EXPECT_NE(text.find(c.reason), std::string::npos) << text;
    }
}

// Everything here works on a hidden browser that never needs its page, so
// the web engine itself is not started.
TEST(BrowserInstance, HiddenWithBarsUntilPutOtherwiseAndDeadAfterQuit)
{
    CAObjHandle handle = 0;
    // On failure the message shows the text of the start error.
    ASSERT_EQ(SHDocVw_NewInternetExplorerIWebBrowser2(nullptr, 1, LOCALE_NEUTRAL, 0, &handle), 0)
        << statusString(CA_ERR_BROWSER_START);
    ASSERT_GT(handle, 0);
    BrowserState s = GetBrowserState(handle);
    EXPECT_TRUE(s.exists && s.alive);
    EXPECT_FALSE(s.visible);
    // No view exists, so the web engine has not been started.
    EXPECT_FALSE(s.hasView);
    EXPECT_TRUE(s.menuBar && s.addressBar && s.toolBar);

    // MenuBar takes a BOOL and ToolBar accepts a LONG 0; each changes only its own bar, and the
    // address bar stays on.
    EXPECT_EQ(SHDocVw_SetProperty(handle, SHDocVw_IWebBrowser2MenuBar, CAVT_BOOL, VFALSE), 0);
    EXPECT_EQ(SHDocVw_SetProperty(handle, SHDocVw_IWebBrowser2ToolBar, CAVT_LONG, 0), 0);
    s = GetBrowserState(handle);
    EXPECT_FALSE(s.menuBar);
    EXPECT_TRUE(s.addressBar);
    EXPECT_FALSE(s.toolBar);

    // Visible refuses a LONG 1 with a type mismatch, while ToolBar above accepted a LONG.
    EXPECT_EQ(SHDocVw_SetProperty(handle, SHDocVw_IWebBrowser2Visible, CAVT_LONG, 1),
              CA_ERR_TYPE_MISMATCH);
    EXPECT_EQ(SHDocVw_SetProperty(handle, 0x123, CAVT_BOOL, VTRUE), CA_ERR_UNKNOWN_MEMBER);
    // The text of the last status names the dispatch id in hex.
    EXPECT_EQ(statusString(CA_ERR_UNKNOWN_MEMBER),
              "The object has no property or method with that dispatch id: dispatch id 0x123.");

    VARIANT url{};
    ASSERT_EQ(CA_VariantSetCString(&url, "http://127.0.0.1/"), 0);
    VARIANT flags{};
    ASSERT_EQ(CA_VariantSetCString(&flags, "0"), 0);
    // A string "0" in the second argument makes Navigate2 refuse the call with
    // CA_ERR_BAD_ARGUMENT.
    EXPECT_EQ(SHDocVw_IWebBrowser2Navigate2(handle, url, flags, CA_DEFAULT_VAL, CA_DEFAULT_VAL,
                                            CA_DEFAULT_VAL),
              CA_ERR_BAD_ARGUMENT);
    CA_VariantClear(&flags);
    CA_VariantClear(&url);
    // Clearing the variant drops its text and leaves the pointer null.
    EXPECT_EQ(url.text, nullptr);

    // After Quit the handle still exists but is dead; calls on it fail with CA_ERR_BROWSER_CLOSED,
    // and the text says why it closed.
    EXPECT_EQ(SHDocVw_IWebBrowser2Quit(handle), 0);
    EXPECT_FALSE(GetBrowserState(handle).alive);
    EXPECT_EQ(SHDocVw_SetProperty(handle, SHDocVw_IWebBrowser2Visible, CAVT_BOOL, VTRUE),
              CA_ERR_BROWSER_CLOSED);
    EXPECT_EQ(statusString(CA_ERR_BROWSER_CLOSED),
              "The browser window was closed: the browser was told to quit.");
    // Discarding frees the handle; a second discard then finds no such handle.
    EXPECT_EQ(CA_DiscardObjHandle(handle), 0);
    EXPECT_FALSE(GetBrowserState(handle).exists);
    EXPECT_EQ(CA_DiscardObjHandle(handle), CA_ERR_BAD_HANDLE);
}

TEST(BrowserEnvironment, SandboxIsOffOnlyForRoot)
{
    // The engine started in this process before the test: as root it has
    // switched the sandbox off, otherwise it left it as it found it.
    const QByteArray off = qgetenv("QTWEBENGINE_DISABLE_SANDBOX");
    if (::geteuid() == 0) {
        EXPECT_EQ(off, "1");
        EXPECT_EQ(CA_BrowserSandboxDisabled(), 1);
    } else {
        // A run that is not root must report the sandbox as on; the variable is not checked here,
        // since the engine leaves it as it found it.
        EXPECT_EQ(CA_BrowserSandboxDisabled(), 0);
    }
    // Offscreen, there is nothing to draw with but software.
    EXPECT_TRUE(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").contains("--disable-gpu"));
}
