// The web page viewer without a web engine: how ChangeURL normalises an
// address, and a machine on which the browser cannot start.
#include "support/program.h"
#include "webview/iedemo.h"

#include "engine/utility.h"
#include "testing/testing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

std::string programDir()
{
    char dir[260] = "";
    // GetProjectDir fills the 260-byte buffer with the program's folder.
    GetProjectDir(dir);
    return dir;
}

struct Row {
    const char *name;
    std::string address;
    bool inProgramDir;   // else used as it stands
};

std::string rowName(const ::testing::TestParamInfo<Row> &info)
{
    return info.param.name;
}

}  // namespace

class Normalise : public ::testing::TestWithParam<Row> {};

TEST_P(Normalise, KeepsMarkedAddressesAndPutsTheRestInTheProgramsDirectory)
{
    const Row r = GetParam();
    char out[260];
    // Filling with 'x' makes a missing terminator or leftover bytes show up in the comparison.
    std::memset(out, 'x', sizeof out);
    ASSERT_EQ(NormaliseAddress(r.address.c_str(), out, sizeof out), 1);
    // An address placed in the program's folder is the folder, one backslash, then the address.
    EXPECT_EQ(out, r.inProgramDir ? programDir() + "\\" + r.address : r.address);
}

INSTANTIATE_TEST_SUITE_P(Addresses, Normalise, ::testing::Values(
    Row{"http", "http://127.0.0.1:8000/index.html", false},
    Row{"http_inside", "see http://host/p", false},
    Row{"drive_letter", "C:\\TQ7xx\\help.htm", false},
    Row{"network_path", "\\\\server\\share\\page.htm", false},
    Row{"two_backslashes_inside", "docs\\\\page.htm", false},
    Row{"www", "www.korvusoft.example/tq7xx/index.html", false},
    Row{"www_anywhere", "intranet/awwwards.htm", false},
    Row{"https_with_www", "https://www.secure.example/", false},
    Row{"https_without_www", "https://secure.example/page.htm", true},
    Row{"upper_case_http", "HTTP://host.example/", true},
    Row{"upper_case_www", "WWW.host.example", true},
    Row{"colon_not_second", "ab:c", true},
    Row{"bare_file_name", "index.htm", true},
    Row{"one_backslash", "docs\\page.htm", true}), rowName);

TEST(NormaliseLength, AtMost259CharactersWithTheProgramsDirectory)
{
    const std::string dir = programDir();
    // Keeps the length computed for fits non-negative.
    ASSERT_LT(dir.size(), 250u);
    char out[260];
    // dir + "\" + name: 259 fits, 260 does not.
    const std::string fits(259 - dir.size() - 1, 'f');
    ASSERT_EQ(NormaliseAddress(fits.c_str(), out, sizeof out), 1);
    EXPECT_EQ(std::strlen(out), 259u);
    const std::string over = fits + "g";
    EXPECT_EQ(NormaliseAddress(over.c_str(), out, sizeof out), 0);
    // A refused address leaves out empty and returns 0.
    EXPECT_STREQ(out, "");
    // The same limit for an address used as it stands.
    const std::string web = "http://" + std::string(300 - 7, 'w');
    // The same 259 limit applies to an address used as it stands: 300 characters are refused and
    // 259 are accepted.
    EXPECT_EQ(NormaliseAddress(web.c_str(), out, sizeof out), 0);
    const std::string web259 = "http://" + std::string(259 - 7, 'a');
    EXPECT_EQ(NormaliseAddress(web259.c_str(), out, sizeof out), 1);
    EXPECT_EQ(out, web259);
}

TEST(ProductPage, IsUsedAsItStands)
{
    char out[260];
    ASSERT_EQ(NormaliseAddress(kProductPage, out, sizeof out), 1);
    EXPECT_STREQ(out, kProductPage);
    // The product page is kept as it stands even though it has no "://".
    EXPECT_EQ(std::strstr(kProductPage, "://"), nullptr);
}

// A machine without the web engine: the program starts and runs; every
// request says why in the automation error popup and does nothing else.
TEST(NoWebEngine, EveryRequestReportsAndFails)
{
    testsupport::startProgram();
    // The path names no file, so the browser cannot start.
    engine::testing::SetBrowserModulePath("/nonexistent/libtq7xx_webengine.so");
    // Popups from the program's start are dropped, so only these calls are counted.
    testsupport::clearPopups();

    EXPECT_EQ(InitIExplorer(), 0);
    EXPECT_EQ(browserHandle, 0);
    EXPECT_EQ(ChangeURL(kProductPage), 0);
    EXPECT_EQ(ChangeURL("index.htm"), 0);
    EXPECT_EQ(browserHandle, 0);
    EXPECT_EQ(CloseIExplorer(), 0);

    const auto &shown = testsupport::popups();
    // Four calls all return 0, but three popups are expected, each naming the module that could
    // not be loaded.
    ASSERT_EQ(shown.size(), 3u);
    for (const auto &p : shown) {
        EXPECT_EQ(p.title, "ActiveX Automation Error");
        EXPECT_EQ(p.text.rfind("The web browser could not be started: ", 0), 0u) << p.text;
        EXPECT_NE(p.text.find("libtq7xx_webengine.so"), std::string::npos) << p.text;
    }
    engine::testing::SetBrowserModulePath("");
}
