#include "tests/peers/private_network.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

bool enter_private_network() {
  if (::unshare(CLONE_NEWNET) != 0) {
    std::perror("private network: unshare(CLONE_NEWNET)");
    std::exit(2);
  }
  const int control = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  // A new namespace starts with its loopback down. The flags are read first, so IFF_UP is added to
  // those already set.
  const bool up = control >= 0 && ::ioctl(control, SIOCGIFFLAGS, &request) == 0 &&
                  (request.ifr_flags |= IFF_UP, ::ioctl(control, SIOCSIFFLAGS, &request) == 0);
  if (control >= 0) ::close(control);
  if (!up) {
    std::perror("private network: loopback up");
    std::exit(2);
  }
  return true;
}
