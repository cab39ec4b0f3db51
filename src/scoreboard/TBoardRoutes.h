#pragma once

#include <functional>
#include <string_view>

namespace zz {

// The two ways a board command travels. Each takes the bytes exactly as
// they go out (a terminating zero byte included when the command has one).
struct TBoardRoutes {
  // The decoder link's sendText: one UDP datagram to the decoder it talks
  // to. Empty when there is no decoder link.
  std::function<void(std::string_view bytes)> decoder;
  // The scoreboard link's queue for the board port (it drops packets until
  // a board has reported its type). Empty when there is no scoreboard link.
  std::function<void(std::string_view bytes)> board;
};

}  // namespace zz
