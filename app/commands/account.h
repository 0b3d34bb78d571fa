// account.h: the arms of the account commands: login, account creation, password reset,
// logout, the page's site calls, the installation's preparation, the origin's choice and the
// machine's public address.
#pragma once

#include "app/command_call.h"

namespace commands {

Reply account_login(const CommandCall& call);
Reply account_register(const CommandCall& call);
Reply account_password_reset(const CommandCall& call);
Reply account_logout(const CommandCall& call);
Reply account_call(const CommandCall& call);
Reply public_call(const CommandCall& call);
Reply prepare_installation_arm(const CommandCall& call);
Reply set_site_origin(const CommandCall& call);
Reply machine_ip(const CommandCall& call);

}  // namespace commands
