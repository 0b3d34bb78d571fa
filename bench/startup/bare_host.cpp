// The floor for the launcher's headless start-up: a loopback host on the same HTTP library
// that prints its address line as the launcher does and answers every POST with one fixed JSON
// value. No store, no pages, no command thread.
#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>

#include <cstdio>

namespace {

constexpr char kAnswer[] = R"({"ok":true})";

MHD_Result answer(void*, MHD_Connection* connection, const char*, const char* method,
                  const char*, const char*, std::size_t* size, void** request) {
  static int seen;
  if (*request == nullptr) {
    *request = &seen;
    return MHD_YES;
  }
  if (*size != 0) {
    *size = 0;
    return MHD_YES;
  }
  const bool is_post = method[0] == 'P';
  MHD_Response* response = MHD_create_response_from_buffer(
      is_post ? sizeof kAnswer - 1 : 0, const_cast<char*>(kAnswer), MHD_RESPMEM_PERSISTENT);
  MHD_add_response_header(response, "Content-Type", "application/json");
  const MHD_Result queued = MHD_queue_response(connection, is_post ? 200 : 404, response);
  MHD_destroy_response(response);
  return queued;
}

}  // namespace

int main() {
  sigset_t endings;
  sigemptyset(&endings);
  sigaddset(&endings, SIGINT);
  sigaddset(&endings, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &endings, nullptr);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  MHD_Daemon* daemon = MHD_start_daemon(MHD_USE_AUTO_INTERNAL_THREAD, 0, nullptr, nullptr,
                                        &answer, nullptr, MHD_OPTION_SOCK_ADDR, &address,
                                        MHD_OPTION_END);
  if (daemon == nullptr) return 1;
  const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_BIND_PORT);
  std::printf("http://127.0.0.1:%u/index.html#key=bare\n", static_cast<unsigned>(info->port));
  std::fflush(stdout);
  int ending = 0;
  sigwait(&endings, &ending);
  MHD_stop_daemon(daemon);
  return 0;
}
