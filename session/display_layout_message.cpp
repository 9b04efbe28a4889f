#include "session/display_layout_message.h"

#include "session/message_type.h"

bool sendDisplayLayout(tova::Transport& transport,
                       const std::vector<DisplayInfo>& displays,
                       uint32_t active,
                       std::string& error) {
    return transport.send(toByte(MessageType::DisplayLayout), displayLayoutJson(displays, active), error);
}
