// The run file both programs write: whole rows only, one report per failure
// of a file, and the end facts said when they could not be written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/filesizelimit.h"
#include "support/folders.h"
#include "unit/runfile.h"
#include "unit/runrow.h"

namespace {

using testsupport::fileBytes;

runrow::Row Row(int temperature)
{
    runrow::Row r;
    r.when = 1798704307;
    r.elapsedSeconds = temperature;
    r.temperature = temperature;
    r.highAlarmLevel = 100;
    r.lowAlarmLevel = 50;
    r.emissivity = 0.95;
    return r;
}

runrow::Facts Facts()
{
    runrow::Facts f;
    f.model = 753;
    f.port = "COM3";
    f.version = "1.11";
    f.start = 1798704307;
    return f;
}

size_t Lines(const std::string &text)
{
    size_t n = 0;
    for (char c : text)
        n += c == '\n';
    return n;
}

TEST(RunFile, EveryRunAppendedToOneFileKeepsOneHeaderAndItsSidecarBesideIt)
{
    const std::string folder = testsupport::newFolder("runfile");
    const std::string csv = folder + "/bench.csv";
    std::vector<std::string> said;
    for (int run = 0; run < 2; ++run) {
        unit::RunFile file([&](const std::string &text) { said.push_back(text); });
        runrow::Facts facts = Facts();
        if (run == 1)
            facts.resumedFrom = csv;
        ASSERT_TRUE(file.openAppending(csv, facts));
        EXPECT_EQ(file.factsPath(), folder + "/bench.json");
        for (int t = 70; t < 73; ++t)
            ASSERT_TRUE(file.write(Row(t), t));
        file.close(1798704400, "user stop");
    }
    EXPECT_TRUE(said.empty()) << said.front();
    const std::string text = fileBytes(csv);
    EXPECT_EQ(text.rfind(runrow::Header(), 0), 0u);
    EXPECT_EQ(text.find(runrow::Header(), 1), std::string::npos) << "one header";
    EXPECT_EQ(Lines(text), 7u);
    const std::string facts = fileBytes(folder + "/bench.json");
    EXPECT_NE(facts.find("\"rows\": 3"), std::string::npos) << facts;
    EXPECT_NE(facts.find("\"resumed_from\": \"bench.csv\""), std::string::npos) << facts;
}

TEST(RunFile, AFullDiskLeavesWholeRowsAndTheEndThatCouldNotBeWrittenIsSaid)
{
    const std::string folder = testsupport::newFolder("runfile");
    std::vector<std::string> said;
    unit::RunFile file([&](const std::string &text) { said.push_back(text); });
    const size_t header = runrow::Header().size();
    const size_t row = runrow::FormatRow(Row(70)).size();
    {
        // Room for the header and two and a half rows: the sidecar fits.
        testsupport::FileSizeLimit limit(header + 2 * row + row / 2);
        ASSERT_TRUE(file.openInFolder(folder + "/runs", Facts()));
        int written = 0;
        for (int t = 70; t < 76; ++t)
            written += file.write(Row(t), t);
        EXPECT_EQ(written, 2);
        EXPECT_EQ(fileBytes(file.csvPath()).size(), header + 2 * row) << "the third row was cut back";
    }
    ASSERT_EQ(said.size(), 1u) << "one report for the file, not one a row";
    EXPECT_NE(said[0].find(file.csvPath()), std::string::npos) << said[0];
    EXPECT_NE(said[0].find("the disk is full"), std::string::npos) << said[0];

    // Space came back: the next row starts on a line of its own.
    ASSERT_TRUE(file.write(Row(80), 80));
    EXPECT_EQ(Lines(fileBytes(file.csvPath())), 4u);
    {
        // At the end the disk is full again: the sidecar keeps its start
        // facts, and that the end is missing is said although a failure of
        // this run was said before.
        testsupport::FileSizeLimit limit(16);
        file.close(1798704400, "user stop");
    }
    ASSERT_EQ(said.size(), 2u);
    EXPECT_NE(said[1].find("The end of the run could not be written to " + file.factsPath()), std::string::npos)
        << said[1];
    EXPECT_NE(fileBytes(file.factsPath()).find("\"ended\": null"), std::string::npos);
}

}  // namespace
