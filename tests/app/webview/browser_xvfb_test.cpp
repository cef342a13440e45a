// The browser window on a real X server against a local web server, both
// started by xvfb_browser.sh, which also checks that no web engine process
// outlives this one.
#include "support/program.h"
#include "webview/iedemo.h"

#include "engine/utility.h"
#include "testing/testing.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using engine::testing::GetBrowserState;

namespace {

// Both titles must be exactly the titles the served test pages carry, because showsTitle compares
// them whole against the page and the window.
const char kPageOne[] = "TQ7xx test page one";
const char kPageTwo[] = "TQ7xx test page two";

// An unset variable reads as empty, which is how SetUp tells that the outer script did not start
// the servers.
std::string env(const char *name)
{
    const char *v = std::getenv(name);
    return v ? v : "";
}

std::string site(const char *page)
{
    return env("TQ7XX_TEST_WEB") + "/" + page;
}

// Runs the engine's event loop until done() holds or the time runs out, and returns whether done()
// held, so page loads and window changes go on while the test waits.
bool pump(const std::function<bool()> &done, int milliseconds)
{
    return engine::testing::RunEventLoopUntil(done, milliseconds);
}

// A page counts as shown only once both the page title and the window title equal it; the wait is
// up to a minute.
bool showsTitle(CAObjHandle handle, const std::string &title)
{
    return pump([&] {
        const auto s = GetBrowserState(handle);
        return s.title == title && s.windowTitle == title;
    }, 60000);
}

// The web engine's live page processes of this test run. Its zygote forks
// them without changing their command line, so a page process is a web
// engine process whose parent is one too; the marker that xvfb_browser.sh
// puts in the environment tells this run's from any other.
int countPageProcesses()
{
    // Only processes whose environment holds exactly this NAME=value entry belong to this run.
    const std::string marker = "TQ7XX_WEB_RUN=" + env("TQ7XX_WEB_RUN");
    // cmdline and environ are NUL-separated, so each entry becomes one string; an unreadable file
    // gives an empty list.
    auto fields = [](const std::string &path) {
        std::ifstream in(path);
        std::vector<std::string> out;
        for (std::string f; std::getline(in, f, '\0');)
            out.push_back(f);
        return out;
    };
    std::map<int, int> parentOf;   // of this run's live web engine processes
    DIR *proc = opendir("/proc");
    // -1 means /proc could not be read, which neither the "> 0" nor the "== 0" checks of the tests
    // accept.
    if (!proc)
        return -1;
    while (dirent *e = readdir(proc)) {
        // Entries such as "self" parse to 0 and are skipped, leaving only the numbered process
        // folders.
        const int pid = std::atoi(e->d_name);
        if (pid <= 0)
            continue;
        const std::string dir = "/proc/" + std::string(e->d_name);
        std::ifstream stat(dir + "/stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;
        // "pid (name) state ppid …"; a zombie has ended.
        std::istringstream rest(line.substr(line.rfind(')') + 2));
        std::string state;
        int ppid = 0;
        rest >> state >> ppid;
        // Zombies and processes whose program path lacks the web engine helper's name are passed
        // over before the environ file is read.
        const auto command = fields(dir + "/cmdline");
        if (state == "Z" || command.empty()
            || command[0].find("QtWebEngineProcess") == std::string::npos)
            continue;
        const auto environment = fields(dir + "/environ");
        if (std::find(environment.begin(), environment.end(), marker) != environment.end())
            parentOf[pid] = ppid;
    }
    closedir(proc);
    // Example: a zygote 100 whose parent is this test process, and a page 101 forked by 100, give
    // the map {100: test pid, 101: 100}; only 101 has its parent in the map, so the count is 1.
    int count = 0;
    for (const auto &[pid, ppid] : parentOf)
        count += parentOf.count(ppid) ? 1 : 0;
    return count;
}

// The window system's close box: WM_DELETE_WINDOW to the window of that title.
void closeAsTheUserDoes(const std::string &title)
{
    // The helper path and the title are each wrapped in single quotes, so the shell passes a title
    // with blanks as one argument.
    const std::string command = "'" + env("TQ7XX_WM_CLOSE") + "' '" + title + "'";
    // A nonzero exit of the helper fails the test and shows the command that was run.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// The state a request leaves behind: the window alive and shown, with the menu, address and tool
// bars all hidden.
void expectShownWithoutBars(CAObjHandle handle)
{
    const auto s = GetBrowserState(handle);
    EXPECT_TRUE(s.alive);
    EXPECT_TRUE(s.visible);
    EXPECT_FALSE(s.menuBar);
    EXPECT_FALSE(s.addressBar);
    EXPECT_FALSE(s.toolBar);
}

}  // namespace

class BrowserWindow : public ::testing::Test {
protected:
    // Skips rather than fails outside the script, since without its X server, web server and run
    // marker none of these checks can run.
    void SetUp() override
    {
        if (env("TQ7XX_TEST_WEB").empty() || env("TQ7XX_WM_CLOSE").empty()
            || env("TQ7XX_WEB_RUN").empty())
            GTEST_SKIP() << "needs the X server and web server of xvfb_browser.sh";
        testsupport::startProgram();
        testsupport::clearPopups();
    }
    // Each test ends with the browser closed, so the next one starts with no instance.
    void TearDown() override { CloseIExplorer(); }
};

TEST_F(BrowserWindow, FirstRequestShowsThePageWithoutBars)
{
    // Before any address the instance is hidden and keeps all three bars; the first ChangeURL
    // shows it, drops the bars and keeps the same handle.
    ASSERT_EQ(InitIExplorer(), 1);
    const CAObjHandle first = browserHandle;
    ASSERT_GT(first, 0);
    auto s = GetBrowserState(first);
    EXPECT_FALSE(s.visible);
    EXPECT_TRUE(s.menuBar && s.addressBar && s.toolBar);

    ASSERT_EQ(ChangeURL(site("index.html").c_str()), 1);
    EXPECT_EQ(browserHandle, first);
    expectShownWithoutBars(first);
    EXPECT_TRUE(showsTitle(first, kPageOne)) << GetBrowserState(first).title;
    EXPECT_TRUE(testsupport::popups().empty());
}

TEST_F(BrowserWindow, AfterTheUserClosesItTheNextRequestStartsANewOne)
{
    ASSERT_EQ(InitIExplorer(), 1);
    ASSERT_EQ(ChangeURL(site("index.html").c_str()), 1);
    const CAObjHandle first = browserHandle;
    ASSERT_TRUE(showsTitle(first, kPageOne));

    // The user's close ends the instance but leaves browserHandle pointing at it; the next
    // ChangeURL finds it dead, discards it and starts a new one.
    closeAsTheUserDoes(kPageOne);
    ASSERT_TRUE(pump([&] { return !GetBrowserState(first).alive; }, 10000));
    EXPECT_FALSE(GetBrowserState(first).visible);
    // Nothing notices until the next request.
    EXPECT_EQ(browserHandle, first);

    ASSERT_EQ(ChangeURL(site("second.html").c_str()), 1);
    EXPECT_NE(browserHandle, first);
    EXPECT_FALSE(GetBrowserState(first).exists);
    expectShownWithoutBars(browserHandle);
    EXPECT_TRUE(showsTitle(browserHandle, kPageTwo)) << GetBrowserState(browserHandle).title;
    EXPECT_TRUE(testsupport::popups().empty());
}

TEST_F(BrowserWindow, QuittingAfterTheUserClosedItSaysNothing)
{
    ASSERT_EQ(InitIExplorer(), 1);
    ASSERT_EQ(ChangeURL(site("index.html").c_str()), 1);
    const CAObjHandle first = browserHandle;
    ASSERT_TRUE(showsTitle(first, kPageOne));
    closeAsTheUserDoes(kPageOne);
    ASSERT_TRUE(pump([&] { return !GetBrowserState(first).alive; }, 10000));

    // CloseIExplorer returns 0 for an instance the user already closed, where it returns 1 for a
    // live one, and shows no popup.
    EXPECT_EQ(CloseIExplorer(), 0);
    EXPECT_EQ(browserHandle, 0);
    EXPECT_FALSE(GetBrowserState(first).exists);
    EXPECT_TRUE(testsupport::popups().empty());
}

TEST_F(BrowserWindow, QuitEndsThePageProcess)
{
    ASSERT_EQ(InitIExplorer(), 1);
    ASSERT_EQ(ChangeURL(site("index.html").c_str()), 1);
    ASSERT_TRUE(showsTitle(browserHandle, kPageOne));
    // A page process must exist before quitting, so the later count of zero shows that quitting
    // ended it, not that none ever ran.
    EXPECT_GT(countPageProcesses(), 0);

    EXPECT_EQ(CloseIExplorer(), 1);
    EXPECT_EQ(browserHandle, 0);
    EXPECT_TRUE(pump([] { return countPageProcesses() == 0; }, 20000))
        << countPageProcesses() << " page processes left";
}

TEST_F(BrowserWindow, FileNamesOpenFromTheProgramsDirectoryAndLongAddressesAreRefused)
{
    char dir[260] = "";
    ASSERT_EQ(GetProjectDir(dir), 0);
    // The pid in the name keeps concurrent runs from writing the same file in the program's
    // folder.
    const std::string name = "webview-test-" + std::to_string(::getpid()) + ".html";
    const std::string path = std::string(dir) + "/" + name;
    {
        std::ofstream page(path);
        page << "<html><head><title>" << kPageTwo << "</title></head><body>local</body></html>\n";
    }
    ASSERT_EQ(InitIExplorer(), 1);
    // A bare file name opens as a file: URL under the program's folder; the file is removed before
    // the asserts, so a failure does not leave it behind.
    const int opened = ChangeURL(name.c_str());
    const bool shown = showsTitle(browserHandle, kPageTwo);
    std::remove(path.c_str());
    ASSERT_EQ(opened, 1);
    EXPECT_TRUE(shown) << GetBrowserState(browserHandle).url;
    EXPECT_EQ(GetBrowserState(browserHandle).url, "file://" + path);

    // Refused whole, with the popup, and the page stays as it was.
    EXPECT_EQ(ChangeURL(("http://" + std::string(300, 'a')).c_str()), 0);
    // The 307-character address is over the limit of 259, so exactly one popup reports it and the
    // page loaded before keeps its title.
    ASSERT_EQ(testsupport::popups().size(), 1u);
    EXPECT_EQ(testsupport::popups()[0].title, "ActiveX Automation Error");
    EXPECT_EQ(testsupport::popups()[0].text, "The address is longer than 259 characters.");
    EXPECT_EQ(GetBrowserState(browserHandle).title, kPageTwo);
}

TEST_F(BrowserWindow, RunningAsRootIsLoggedOnce)
{
    // Two start-and-close rounds, yet the root notice must appear once in the log, and never when
    // the test does not run as root.
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(InitIExplorer(), 1);
        ASSERT_EQ(ChangeURL(site("index.html").c_str()), 1);
        CloseIExplorer();
    }
    int said = 0;
    for (const std::string &line : testsupport::logLines())
        said += line == "INFO: The web browser runs without its sandbox (the program runs as root).";
    EXPECT_EQ(said, ::geteuid() == 0 ? 1 : 0);
}
