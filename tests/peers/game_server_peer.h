// game_server_peer.h: a scriptable game server on loopback that speaks the server information
// query: it answers the 25-byte request (or, when it asks for a challenge, only the 29-byte
// request that carries the challenge back) and stays silent on anything else. Plus the builders
// of the replies a real server sends.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/peers/udp_peer.h"

struct GameServerBehaviour {
  // Sent in order in answer to an accepted request; none is the silent server.
  std::vector<PeerReply> replies{};
  // When set (four bytes), a plain request gets a challenge reply with them, and only the
  // request that carries them back gets `replies`.
  std::optional<std::string> challenge{};
  // Before `replies`, each time.
  std::chrono::milliseconds delay{0};
  // After `replies`: sends the last of them again at this pace until `repeat_for` has passed.
  std::optional<std::chrono::milliseconds> repeat_every{};
  std::chrono::milliseconds repeat_for{0};
  // Counts this server as busy from an accepted request until its replies go out.
  ConcurrencyGauge* gauge = nullptr;
  // Replies only once this is open (waiting at most two seconds), and opens `opens` after.
  Gate* waits_for = nullptr;
  Gate* opens = nullptr;
};

class GameServerPeer {
 public:
  explicit GameServerPeer(GameServerBehaviour behaviour);

  std::string address() const { return peer_.address(); }
  std::uint16_t port() const { return peer_.port(); }
  std::vector<std::string> received() const { return peer_.received(); }
  // Still sending its repeated reply.
  bool is_repeating() const;

 private:
  void answer(UdpPeer& peer, const std::string& request);

  GameServerBehaviour behaviour_;
  mutable std::mutex mutex_;
  bool repeating_ = false;
  UdpPeer peer_;  // last: its thread stops before the rest goes
};

struct InfoFields {
  std::string name = "Loopback Arena";
  std::string map = "de_dust2";
  std::string folder = "cstrike";
  std::string game = "Counter-Strike";
  std::uint8_t players = 7;
  std::uint8_t max_players = 32;
};

enum class InfoLayout { I, M };

// A whole information reply with every field a real server sends after the player counts.
std::string info_reply(InfoLayout layout, const InfoFields& fields = {});
std::string challenge_reply(const std::string& challenge);
