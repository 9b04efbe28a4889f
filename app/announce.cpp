#include "app/announce.h"

#include "base/json_escape.h"

std::string buildAnnounce(AnnounceSources& sources) {
    std::string json = "{";
    json += "\"version\":1";
    json += ",\"build\":\"";
    json += kBuildLabel;
    json += "\",\"toolVersion\":\"";
    json += jsonEscape(kToolVersion);
    json += "\",\"hostname\":\"";
    json += jsonEscape(sources.hostName());
    json += "\",\"user\":\"";
    json += jsonEscape(sources.userName());
    json += "\",\"os\":\"";
    json += jsonEscape(sources.osVersion());
    json += "\"}";
    return json;
}
