#pragma once

#include <cstdint>

namespace zz {

// Numbers of the messages worker threads post to the main window.
inline constexpr uint32_t kMsgDecoderEvent = 0x8000;     // decoder record processor
inline constexpr uint32_t kMsgStandingsChanged = 0x8001; // session manager, decoder link
inline constexpr uint32_t kMsgBestOfDayChanged = 0x8002; // best-of-day task
inline constexpr uint32_t kMsgRaceEvent = 0x8003;        // race window
inline constexpr uint32_t kMsgBoard = 0x8007;            // scoreboard link, processor, plug-in
inline constexpr uint32_t kMsgStorage = 0x8009;          // passing journal, storage writer
inline constexpr uint32_t kMsgClientSearch = 0x8320;     // client search task
inline constexpr uint32_t kMsgRemoteControl = 0x84B0;    // remote-control server
inline constexpr uint32_t kMsgDataClient = 0x8834;       // data client

}  // namespace zz
