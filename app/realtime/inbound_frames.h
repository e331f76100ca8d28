#pragma once
// The realtime area's table of inbound frames: the socket's own rules (the
// application ping and pong, call signalling, meeting-service events) come
// first, then the rules of every area, in the areas' order (app/areas.cpp).
//
// The table is built once, when App is put together and before the first
// session; afterwards it is only read, so routing takes no lock of its own
// (app/realtime/frame_routes.h says how a frame goes through the rules). The
// session routes every frame it reads here, on its task, while the frame lock
// is held shared (app/realtime/online_realtime.h).
#include <cstddef>

#include "app/realtime/frame_routes.h"
#include "internal/core/clock.h"

namespace tv::app {

class Areas;
class Emitter;

class InboundFrames {
 public:
  // The socket's own rules, then each area's, in the areas' order. The
  // handlers emit through `events` and read `clock`; both outlive the table.
  InboundFrames(const Emitter& events, Clock& clock, const Areas& areas);
  InboundFrames(const InboundFrames&) = delete;
  InboundFrames& operator=(const InboundFrames&) = delete;

  // Decodes one frame and hands it to the rules; never fails.
  void route(const OnlineWSFrame& frame) const { routes_.route(frame); }
  std::size_t size() const { return routes_.size(); }

 private:
  FrameRoutes routes_;
};

}  // namespace tv::app
