#include "cable/Network.h"

#include <algorithm>

#include "util/Socket.h"

namespace zel::cable {

std::unique_ptr<NetworkOptions> parseNetworkOptions(int32_t count, const char *const *options, uint16_t defaultPort,
                                                    const std::string &server) {
    auto config = std::make_unique<NetworkOptions>();
    config->port = defaultPort;
    for (const Option &o : splitOptions(count, options, {"host", "port", "timeout", "frequency"})) {
        if (o.key == "host") {
            if (o.value.empty()) malformedOption(o, "expected host=NAME or address");
            config->host = o.value;
        } else if (o.key == "port") {
            config->port = static_cast<uint16_t>(positiveOption(o, 65535, "expected a port from 1 to 65535"));
        } else if (o.key == "timeout") {
            config->timeoutMs = static_cast<int>(positiveOption(o, 600000, "expected a timeout from 1 to 600000 ms"));
            config->settings.push_back("timeout=" + std::to_string(config->timeoutMs));
        } else {
            config->kHz = parseFrequency(o.value);
            config->frequencyGiven = true;
            config->settings.push_back("frequency=" + std::to_string(config->kHz));
        }
        config->given.push_back(o.text);
    }
    std::sort(config->settings.begin(), config->settings.end());
    config->address = config->host + ":" + std::to_string(config->port);
    config->endpoints = net::resolveTcp(config->host, config->port);
    config->description = server + " at " + config->address;
    return config;
}

} // namespace zel::cable
