// The paced framed reader on a silent line: eleven timed-out reads, each
// after a pause of 0.2 s.
#include <gtest/gtest.h>

#include "unit/tq7xx.h"
#include "unit/comms.h"
#include "engine/rs232.h"
#include "support/program.h"
#include "support/ptypeer.h"
#include "support/wait.h"

using namespace testsupport;

namespace {

TEST(PacedFrameSilent, GivesUpAfterElevenTimeouts)
{
    startProgram();
    PtyPeer pty(8);
    comMgr.comPort = 8;
    ASSERT_EQ(OpenTheComport(8, 9600), 0);
    clearPopups();
    clearLog();

    double start = now();
    EXPECT_EQ(GetMsgFromPortWait(400), 0);
    double took = now() - start;
    CloseCom(8);

    EXPECT_GE(took, 11 * 0.25 - 0.01);
    EXPECT_LT(took, 12 * 0.25) << "a twelfth read was made";
    ASSERT_EQ(popups().size(), 1u);
    EXPECT_EQ(popups()[0].text, GetRS232ErrorString(RS232_TIMEOUT));
    EXPECT_EQ(countLog("ERR : "), 1);
}

}  // namespace
