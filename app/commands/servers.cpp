#include "app/commands/servers.h"

#include "core/servers/master_query.h"

namespace commands {

Reply master_servers(const CommandCall& call) {
  auto master = read_text_arg(call.request, "master");
  if (!master) return master.error();
  auto list = read_text_arg(call.request, "list");
  if (!list) return list.error();
  return to_reply(query_master_servers(*master, *list));
}

// Unreachable or silent servers are offline entries; once the list is read there is no error.
Reply probe_server_info(const CommandCall& call) {
  auto addresses = read_text_list_arg(call.request, "addresses");
  if (!addresses) return addresses.error();
  return Json(probe_servers(*addresses));
}

Reply lan_servers(const CommandCall&) { return to_reply(discover_lan_servers()); }

}  // namespace commands
