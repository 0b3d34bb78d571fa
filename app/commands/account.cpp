/*
 * Answers the page's account commands: each arm reads what it needs from the call, hands it to a
 * core function and turns the outcome into a Reply. The first failure ends the arm. Except in
 * machine_ip, which works without a state, the state is read before the arguments, so a call made
 * before start-up is refused for the state whatever its arguments hold.
 */
#include "app/commands/account.h"

#include "core/site/account.h"
#include "core/site/site_origin.h"

namespace commands {

Reply account_login(const CommandCall& call) {
  auto state = read_state(call);
  if (!state) return state.error();
  auto login_name = read_text_arg(call.request, "loginName");
  if (!login_name) return login_name.error();
  auto password = read_text_arg(call.request, "password");
  if (!password) return password.error();
  return to_reply(log_in_to_site(**state, *login_name, *password));
}

Reply account_register(const CommandCall& call) {
  auto state = read_state(call);
  if (!state) return state.error();
  AccountForm form;
  // The first pair is spelled out to give the list its element type, which the braced ones then
  // take. Fields are read in list order, so with both email and password missing the refusal names
  // email.
  for (auto [key, field] : {std::pair{"loginName", &form.login_name}, {"email", &form.email},
                            {"password", &form.password},
                            {"passwordConfirmation", &form.password_confirmation}}) {
    auto text = read_text_arg(call.request, key);
    if (!text) return text.error();
    *field = std::move(*text);
  }
  return to_reply(register_account(**state, form));
}

Reply account_password_reset(const CommandCall& call) {
  auto state = read_state(call);
  if (!state) return state.error();
  auto email = read_text_arg(call.request, "email");
  if (!email) return email.error();
  return to_reply(request_password_reset(**state, *email));
}

Reply account_logout(const CommandCall& call) {
  auto state = read_state(call);
  if (!state) return state.error();
  return to_reply(log_out_of_site(**state));
}

Reply account_call(const CommandCall& call) {
  auto state = read_state(call);
  if (!state) return state.error();
  auto method = read_text_arg(call.request, "method");
  if (!method) return method.error();
  auto path = read_text_arg(call.request, "path");
  if (!path) return path.error();
  // An absent or null body becomes an empty optional; false, 0 or an empty object still counts as
  // a body.
  auto body = read_optional_json_arg(call.request, "body");
  if (!body) return body.error();
  return to_reply(call_site_with_session(**state, *method, *path, *body));
}

Reply public_call(const CommandCall& call) {
  auto state = read_state(call);
  if (!state) return state.error();
  auto path = read_text_arg(call.request, "path");
  if (!path) return path.error();
  return to_reply(call_site_in_public(**state, *path));
}

Reply prepare_installation_arm(const CommandCall& call) {
  auto state = read_state(call);
  if (!state) return state.error();
  return to_reply(prepare_installation(**state));
}

Reply set_site_origin(const CommandCall& call) {
  auto state = read_state(call);
  if (!state) return state.error();
  // Only the build's origin can be chosen: the text is read for its type and nothing else.
  auto choice = read_text_arg(call.request, "choice");
  if (!choice) return choice.error();
  return to_reply(choose_production_site_origin(**state));
}

// Runs on the task pool. Without a registered state it still asks the origin built in.
Reply machine_ip(const CommandCall& call) {
  // One cache serves every call for the life of the process. The language guards its first
  // construction, so pool threads arriving together build it once.
  static MachineAddressCache cache;
  const std::string origin = call.app.state != nullptr
                                 ? call.app.state->environment.builtin_site_origin
                                 : build_site_origin(std::nullopt);
  return Json(fetch_machine_ip(cache, origin));
}

}  // namespace commands
