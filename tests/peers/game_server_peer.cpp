#include "tests/peers/game_server_peer.h"

namespace {

const std::string kHeader = "\xFF\xFF\xFF\xFF";

std::string with_nul(const std::string& text) { return text + std::string(1, '\0'); }

// FF FF FF FF "TSource Engine Query" 00, as the protocol defines it.
std::string info_request() { return kHeader + with_nul("TSource Engine Query"); }

}  // namespace

GameServerPeer::GameServerPeer(GameServerBehaviour behaviour)
    : behaviour_(std::move(behaviour)),
      peer_([this](UdpPeer& peer, const std::string& request) { answer(peer, request); }) {}

bool GameServerPeer::is_repeating() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return repeating_;
}

void GameServerPeer::answer(UdpPeer& peer, const std::string& request) {
  const std::string plain = info_request();
  if (behaviour_.challenge) {
    if (request == plain) {
      peer.reply({challenge_reply(*behaviour_.challenge)});
      return;
    }
    if (request != plain + *behaviour_.challenge) return;
  } else if (request != plain) {
    return;
  }

  if (behaviour_.gauge != nullptr) behaviour_.gauge->enter();
  if (behaviour_.waits_for != nullptr) behaviour_.waits_for->wait(std::chrono::seconds(2));
  peer.pause(behaviour_.delay);
  // Not busy any more once the answer leaves: a client that starts its next probe on receiving
  // it must never find this one still counted.
  if (behaviour_.gauge != nullptr) behaviour_.gauge->leave();
  for (const PeerReply& reply : behaviour_.replies) peer.reply(reply);
  if (behaviour_.opens != nullptr) behaviour_.opens->open();

  if (!behaviour_.repeat_every || behaviour_.replies.empty()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    repeating_ = true;
  }
  const auto until = std::chrono::steady_clock::now() + behaviour_.repeat_for;
  while (std::chrono::steady_clock::now() < until && peer.pause(*behaviour_.repeat_every)) {
    peer.reply(behaviour_.replies.back());
  }
  std::lock_guard<std::mutex> lock(mutex_);
  repeating_ = false;
}

std::string info_reply(InfoLayout layout, const InfoFields& fields) {
  const std::string strings = with_nul(fields.name) + with_nul(fields.map) +
                              with_nul(fields.folder) + with_nul(fields.game);
  const std::string counts = {static_cast<char>(fields.players),
                              static_cast<char>(fields.max_players)};
  if (layout == InfoLayout::I) {
    // Protocol 48; application id 10; bots, dedicated, Linux, public, VAC; version.
    return kHeader + "I" + "\x30" + strings + std::string("\x0A\x00", 2) + counts +
           std::string("\x00" "dl\x00\x01", 5) + with_nul("1.1.2.7");
  }
  // The server's own address first; after the counts protocol 47, dedicated, Linux, public,
  // no mod, VAC, bots.
  return kHeader + "m" + with_nul("127.0.0.1:27015") + strings + counts +
         std::string("\x2F" "dl\x00\x00\x01\x00", 7);
}

std::string challenge_reply(const std::string& challenge) { return kHeader + "A" + challenge; }
