/*
 * Registers the commands that start, stop and describe the mobile server. The handlers hold a
 * reference to the server state, so it must outlive the table. They run on a worker, and each path
 * through them answers once, with a failure or a JSON text.
 */
#include "app/server_commands.hpp"

#include "commands/commands.hpp"
#include "server/kept_certificate.hpp"
#include "server/mobile_server.hpp"

namespace merkabo {

void addServerCommands(CommandTable& table, server::MobileServerState& state) {
  table.add({"start_mobile_server", RunOn::Worker, [&state](const CommandArgs& args, Completion done) {
               auto port = args.optionalInteger("port", 0, 65535);
               if (!port) return done(port.failure());
               // The default applies only when no port was given: an explicit 0 is passed on as 0.
               // The range check above makes the cast to int lossless.
               auto status = state.start(static_cast<int>(port->value_or(server::kDefaultPort)));
               if (!status) return done(status.failure());
               done(server::statusJson(*status));
             }});

  table.add({"stop_mobile_server", RunOn::Worker, [&state](const CommandArgs&, Completion done) {
               auto status = state.stop();
               if (!status) return done(status.failure());
               done(server::statusJson(*status));
             }});

  // The SHA-256 fingerprint of the phone certificate kept in the data folder
  // ("AB:CD:…"), or null before the first start made one.
  table.add({"get_certificate_fingerprint", RunOn::Worker, [&state](const CommandArgs&, Completion done) {
               auto folder = state.documents().store().dataFolder(state.dataFolder());
               if (!folder) return done(folder.failure());
               done(jsonText(server::keptCertificateFingerprint(*folder)));
             }});

  // Reading the status has no failure to report, so it answers directly.
  table.add({"get_mobile_server_status", RunOn::Worker,
             [&state](const CommandArgs&, Completion done) { done(server::statusJson(state.currentStatus())); }});
}

}  // namespace merkabo
