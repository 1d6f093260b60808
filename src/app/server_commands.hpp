#pragma once

namespace merkabo {
class CommandTable;
namespace server {
class MobileServerState;
}

// start_mobile_server, stop_mobile_server and get_mobile_server_status.
void addServerCommands(CommandTable& table, server::MobileServerState& state);

}  // namespace merkabo
