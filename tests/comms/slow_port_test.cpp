// The paced framed reader on a silent line: eleven timed-out reads, each
// after a pause of 0.2 s.
#include <gtest/gtest.h>

#include "tq7xx.h"
#include "comms/comms.h"
#include "engine/rs232.h"
#include "harness.h"

using namespace commstest;

namespace {

TEST(PacedFrameSilent, GivesUpAfterElevenTimeouts)
{
    StartProgram();
    PtyPort pty(8);
    comMgr.comPort = 8;
    ASSERT_EQ(OpenTheComport(8, 9600), 0);
    ClearPopups();
    ClearLog();

    double start = Now();
    EXPECT_EQ(GetMsgFromPortWait(400), 0);
    double took = Now() - start;
    CloseCom(8);

    EXPECT_GE(took, 11 * 0.25 - 0.01);
    EXPECT_LT(took, 12 * 0.25) << "a twelfth read was made";
    ASSERT_EQ(Popups().size(), 1u);
    EXPECT_EQ(Popups()[0].text, GetRS232ErrorString(RS232_TIMEOUT));
    EXPECT_EQ(CountLog("ERR : "), 1);
}

}  // namespace
