// A publisher in a process of its own, for the test of the last will: it
// connects to the broker on 127.0.0.1:<port> under <prefix>, says
// "connected" on its standard output, and waits to be killed.
#include "publish/publisher.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    publish::Settings settings;
    settings.enabled = true;
    settings.host = "127.0.0.1";
    settings.port = std::atoi(argv[1]);
    settings.topicPrefix = argv[2];
    publish::Publisher publisher(settings, [](const publish::Event &e) {
        if (e.kind == publish::Event::Connected) {
            std::fputs("connected\n", stdout);
            std::fflush(stdout);
        }
    });
    publisher.start();
    for (;;)
        pause();
}
