// game_window.h: the channel to the running game's main window, the top-level window of class
// "Valve001": finds it and hands it one WM_COPYDATA message, whose text the game runs as console
// input. What the message says is the caller's business.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

// The system's handle of the game's window.
using GameWindow = std::uintptr_t;

// The fields of a COPYDATASTRUCT in their order; lpData points at `data`, cbData counts its bytes.
struct CopyDataMessage {
  std::uintptr_t dw_data = 0;
  std::uint32_t cb_data = 0;
  std::vector<std::uint8_t> data;

  bool operator==(const CopyDataMessage&) const = default;
};

struct GameWindowChannel {
  // The game's window, or nothing when no window of its class exists.
  std::function<std::optional<GameWindow>()> find_window;
  // Returns once the window has handled the message, or after at most two seconds, so that a
  // game that hangs cannot hold the launcher's command thread. The window's answer is not read.
  std::function<void(GameWindow window, const CopyDataMessage& message)> send;
};

GameWindowChannel system_game_window_channel();
