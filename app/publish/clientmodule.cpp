// The publisher as the program loads it: see client.h.
#include <memory>
#include <type_traits>

#include "publish/client.h"
#include "publish/publisherclient.h"


extern "C" __attribute__((visibility("default"))) publish::Client *
tq7xx_create_mqtt_client(const publish::Settings &settings, int comPort, publish::EventHandler onEvent)
{
    publish::Settings s = settings;
    const std::string host = publish::localHostName();
    if (s.topicPrefix.empty())
        s.topicPrefix = publish::defaultTopicPrefix(host, comPort);
    if (s.clientId.empty())
        s.clientId = publish::defaultClientId(host, comPort);
    return new publish::PublisherClient(std::move(s), std::move(onEvent));
}

// The same signature as the one the program looks up, checked here.
static_assert(std::is_same_v<decltype(&tq7xx_create_mqtt_client), publish::CreateClientFn>);
