// SIGTERM, SIGHUP and SIGINT handed to the GUI thread from whichever loop
// runs, a popup's included, and a second signal that ends the process at once.
#include "engine_fixture.h"

#include "engine/ui.h"
#include "engine/utility.h"
#include "testing/testing.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <csignal>
#include <cstdio>

namespace {

int g_delivered = 0;
void Record(int signalNumber)
{
    g_delivered = signalNumber;
}

// Run first (death tests are), in a child of their own.
TEST(TerminationSignalDeathTest, ASecondSignalEndsTheProcessAtOnce)
{
    EXPECT_EXIT(
        {
            if (InstallTerminationCallback(Record) != 0)
                std::_Exit(3);
            std::raise(SIGTERM);
            // Not delivered yet: no event loop has run. The process lives.
            std::fprintf(stderr, "still running after the first\n");
            std::raise(SIGTERM);
            std::_Exit(4);
        },
        ::testing::KilledBySignal(SIGTERM), "still running after the first");
}

TEST(TerminationSignal, IsDeliveredFromAPopupWhichItThenCancels)
{
    engine::testing::ClearPopupResponder();
    ASSERT_EQ(InstallTerminationCallback(Record), 0);
    int inHandler = -1;
    QTimer::singleShot(100, [&] {
        std::raise(SIGHUP);
        inHandler = g_delivered;
    });
    // Should the cancel not come, Yes ends the popup and the test fails.
    QTimer::singleShot(10000, [] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible())
                box->button(QMessageBox::Yes)->click();
    });
    const int answer = ConfirmPopup("Question", "Still there?");
    EXPECT_EQ(inHandler, 0) << "nothing runs inside the signal handler";
    EXPECT_EQ(g_delivered, SIGHUP);
    EXPECT_EQ(answer, 0) << "closed as if cancelled";
}

}  // namespace
