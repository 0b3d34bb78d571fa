/*
 * Answers list queries from the UdpPeer's callback: read_seed checks the request, page_after looks
 * its seed up in list_, and master_reply packs the addresses that follow. The client's place in
 * the list travels in the seed, so paging keeps no state between requests. Two counters do carry
 * over, and they pick the silent request and the scripted reply.
 */
#include "tests/peers/master_server_peer.h"

#include <arpa/inet.h>

#include <algorithm>
#include <stdexcept>

namespace {

const std::string kFirstSeed = "0.0.0.0:0";

// The seed and the filter of a well-formed request.
std::optional<std::string> read_seed(const std::string& request) {
  if (request.size() < 4 || request[0] != '1' || request[1] != '\xFF') return std::nullopt;
  const std::size_t seed_end = request.find('\0', 2);
  if (seed_end == std::string::npos) return std::nullopt;
  // The second zero byte must be the last byte of the request, so a missing filter and trailing
  // bytes both fail here.
  if (request.find('\0', seed_end + 1) != request.size() - 1) return std::nullopt;
  return request.substr(2, seed_end - 2);
}

std::string record(const std::string& address) {
  const std::size_t colon = address.rfind(':');
  in_addr ip{};
  if (colon == std::string::npos ||
      ::inet_pton(AF_INET, address.substr(0, colon).c_str(), &ip) != 1) {
    throw std::invalid_argument("not an IPv4 address: " + address);
  }
  const auto port = static_cast<std::uint16_t>(std::stoul(address.substr(colon + 1)));
  // inet_pton leaves the address in network order, so its bytes are copied as they lie. The port
  // follows high byte first: 27015 is 0x6987, sent as 69 87.
  std::string bytes(reinterpret_cast<const char*>(&ip), 4);
  bytes += static_cast<char>(port >> 8);
  bytes += static_cast<char>(port & 0xFF);
  return bytes;
}

}  // namespace

MasterServerPeer::MasterServerPeer(MasterBehaviour behaviour)
    : behaviour_(std::move(behaviour)),
      list_(behaviour_.list.empty() ? master_list(1, behaviour_.servers) : behaviour_.list),
      peer_([this](UdpPeer& peer, const std::string& request) { answer(peer, request); },
            behaviour_.port) {}

void MasterServerPeer::answer(UdpPeer& peer, const std::string& request) {
  ++requests_;
  const auto seed = read_seed(request);
  if (!seed) return;
  ++well_formed_;
  // requests_ counts malformed requests too, while scripted replies go by well_formed_. A silenced
  // request still uses up its scripted reply.
  if (behaviour_.silent_on_request == requests_) return;
  if (behaviour_.waits_for != nullptr) behaviour_.waits_for->wait(behaviour_.wait_limit);
  if (!behaviour_.scripted_replies.empty()) {
    if (well_formed_ <= behaviour_.scripted_replies.size()) {
      peer.reply({behaviour_.scripted_replies[well_formed_ - 1], behaviour_.from});
    }
    return;
  }
  if (const auto page = page_after(*seed)) peer.reply({*page, behaviour_.from});
}

std::optional<std::string> MasterServerPeer::page_after(const std::string& seed) const {
  std::size_t first = 0;
  if (seed != kFirstSeed) {
    const auto found = std::find(list_.begin(), list_.end(), seed);
    if (found == list_.end()) return std::nullopt;
    first = static_cast<std::size_t>(found - list_.begin()) + 1;
  }
  // With 300 addresses and 249 per page, the first seed gives indexes 0 to 248. The 249th address
  // as seed gives 249 to 299, 51 records, which leaves room for the end mark.
  const std::size_t last = std::min(first + behaviour_.records_per_page, list_.size());
  std::vector<std::string> page(list_.begin() + first, list_.begin() + last);
  if (behaviour_.end_mark && page.size() < behaviour_.records_per_page) page.push_back(kFirstSeed);
  return master_reply(page);
}

std::string master_list_address(std::size_t index) {
  return "10." + std::to_string(index >> 16 & 0xFF) + "." + std::to_string(index >> 8 & 0xFF) +
         "." + std::to_string(index & 0xFF) + ":27015";
}

std::vector<std::string> master_list(std::size_t first, std::size_t last) {
  std::vector<std::string> list;
  for (std::size_t index = first; index <= last; ++index) {
    list.push_back(master_list_address(index));
  }
  return list;
}

std::string master_reply(const std::vector<std::string>& addresses) {
  std::string bytes = "\xFF\xFF\xFF\xFF\x66\x0A";
  for (const std::string& address : addresses) bytes += record(address);
  return bytes;
}
