// A publisher in a process of its own, for the tests that kill it: it
// connects to the broker on 127.0.0.1:<port> under <prefix>, says
// "connected" on its standard output once it is, and waits to be killed.
// With a store folder and a count, it also publishes that many readings
// (the n-th stamped n seconds after 2026-12-16 05:00 UTC) and says "queued".
#include "publish/publisher.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char **argv)
{
    if (argc != 3 && argc != 5)
        return 2;
    publish::Settings settings;
    settings.enabled = true;
    settings.host = "127.0.0.1";
    settings.port = std::atoi(argv[1]);
    settings.topicPrefix = argv[2];
    settings.clientId = std::string("child-") + argv[2];
    if (argc == 5)
        settings.storeFolder = argv[3];
    publish::Publisher publisher(settings, [](const publish::Event &e) {
        if (e.kind == publish::Event::Connected) {
            std::fputs("connected\n", stdout);
            std::fflush(stdout);
        }
    });
    publisher.start();
    if (argc == 5) {
        const int count = std::atoi(argv[4]);
        for (int i = 1; i <= count; ++i) {
            publish::ReadingRow row;
            row.timestamp.time = std::chrono::system_clock::time_point(std::chrono::seconds(1797397200 + i));
            row.temperature = i;
            row.unit = "C";
            publisher.publishReading(row);
        }
        std::fputs("queued\n", stdout);
        std::fflush(stdout);
    }
    for (;;)
        pause();
}
