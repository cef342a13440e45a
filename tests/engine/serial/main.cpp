// Every serial test runs with XDG_CONFIG_HOME in a folder of its own, so the
// port map and the registry file of the user are never touched.
#include <QCoreApplication>

#include "engine/rs232.h"
#include "support/folders.h"

#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char **argv)
{
    // Run as a child by the access test: open the device named, report, end.
    const QByteArray probe = qgetenv("TQ7XX_ACCESS_PROBE");
    if (!probe.isEmpty()) {
        QCoreApplication app(argc, argv);
        const int rc = OpenComConfig(7, probe.constData(), 9600, NO_PARITY, 8, 1, 512, 512);
        std::printf("%d\n%s\n", rc, GetRS232ErrorDetail(7));
        if (rc == 0)
            CloseCom(7);
        return 0;
    }
    testsupport::configFolder();
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
