// The publisher as the program loads it: see client.h.
#include <cstdlib>
#include <memory>
#include <type_traits>

#include "publish/client.h"
#include "publish/publisherclient.h"

// Exported with C linkage and default visibility so the program can look it up by this name; the
// client is allocated here and the pointer handed to the caller.
extern "C" __attribute__((visibility("default"))) publish::Client *
tq7xx_create_mqtt_client(const publish::Settings &settings, int comPort, publish::EventHandler onEvent)
{
    // Works on a copy, so only the empty fields get defaults and the caller's settings stay as
    // given.
    publish::Settings s = settings;
    const std::string host = publish::localHostName();
    if (s.topicPrefix.empty())
        s.topicPrefix = publish::defaultTopicPrefix(host, comPort);
    if (s.clientId.empty())
        s.clientId = publish::defaultClientId(host, comPort);
    if (s.storeFolder.empty()) {
        const char *config = std::getenv("XDG_CONFIG_HOME");
        const char *home = std::getenv("HOME");
        // XDG_CONFIG_HOME counts only when absolute, otherwise HOME plus /.config; with neither,
        // the folder stays empty. Example: HOME=/home/u and port 3 give
        // /home/u/.config/tq7xx-access/mqtt/COM3.
        std::string base = config && config[0] == '/' ? config : home && home[0] ? std::string(home) + "/.config" : "";
        if (!base.empty())
            s.storeFolder = base + "/tq7xx-access/mqtt/COM" + std::to_string(comPort);
    }
    return new publish::PublisherClient(std::move(s), std::move(onEvent));
}

// The same signature as the one the program looks up, checked here.
static_assert(std::is_same_v<decltype(&tq7xx_create_mqtt_client), publish::CreateClientFn>);
