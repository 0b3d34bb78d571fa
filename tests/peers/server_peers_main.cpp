// The game servers and master servers of the page tests and the server-browser benchmark, as
// one program on loopback. Its one argument is a JSON object:
//   "servers": one entry per game server: {"name", "map", "game", "players", "maxPlayers",
//              "delayMs"} (each optional), or {"silent": true} for one that never answers;
//   "masters": one entry per master server: {"list": "servers"} lists every game server above,
//              {"count": N} N addresses that nothing answers (10.B.C.D:27015), {"silent": true}
//              answers nothing; "port" (optional) is the port to take, else one is picked.
// It prints one line, {"servers": [addresses], "masters": [addresses]}, and serves until
// SIGTERM or SIGINT.
#include <signal.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/peers/game_server_peer.h"
#include "tests/peers/master_server_peer.h"

namespace {

std::unique_ptr<GameServerPeer> start_game_server(const nlohmann::json& entry) {
  if (entry.value("silent", false)) return std::make_unique<GameServerPeer>(GameServerBehaviour{});
  InfoFields fields;
  fields.name = entry.value("name", fields.name);
  fields.map = entry.value("map", fields.map);
  fields.game = entry.value("game", fields.game);
  fields.players = entry.value("players", fields.players);
  fields.max_players = entry.value("maxPlayers", fields.max_players);
  return std::make_unique<GameServerPeer>(
      GameServerBehaviour{.replies = {PeerReply{info_reply(InfoLayout::I, fields)}},
                          .delay = std::chrono::milliseconds(entry.value("delayMs", 0))});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: server_peers JSON\n";
    return 2;
  }
  // Blocked before any peer thread starts, so every thread inherits the mask and sigwait gets them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  const auto config = nlohmann::json::parse(argv[1]);
  std::vector<std::unique_ptr<GameServerPeer>> servers;
  std::vector<std::string> server_addresses;
  for (const auto& entry : config.value("servers", nlohmann::json::array())) {
    servers.push_back(start_game_server(entry));
    server_addresses.push_back(servers.back()->address());
  }
  std::vector<std::unique_ptr<MasterServerPeer>> masters;
  std::vector<std::unique_ptr<UdpPeer>> silent_masters;
  nlohmann::json master_addresses = nlohmann::json::array();
  for (const auto& entry : config.value("masters", nlohmann::json::array())) {
    const auto port = entry.value("port", std::uint16_t{0});
    if (entry.value("silent", false)) {
      silent_masters.push_back(std::make_unique<UdpPeer>([](UdpPeer&, const std::string&) {}, port));
      master_addresses.push_back(silent_masters.back()->address());
      continue;
    }
    MasterBehaviour behaviour;
    behaviour.port = port;
    if (entry.value("list", std::string()) == "servers") behaviour.list = server_addresses;
    behaviour.servers = entry.value("count", std::size_t{0});
    masters.push_back(std::make_unique<MasterServerPeer>(behaviour));
    master_addresses.push_back(masters.back()->address());
  }
  std::cout << nlohmann::json{{"servers", server_addresses}, {"masters", master_addresses}}.dump()
            << std::endl;
  int signal = 0;
  sigwait(&stop, &signal);
  return 0;
}
