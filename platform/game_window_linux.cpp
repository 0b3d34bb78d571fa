#include "platform/game_window.h"

// The game runs under Wine here, and its windows are not the system's own windows that a class
// name could find: no game window is ever found, so no message is ever sent.
GameWindowChannel system_game_window_channel() {
  return GameWindowChannel{
      [] { return std::optional<GameWindow>(); },
      [](GameWindow, const CopyDataMessage&) {},
  };
}
