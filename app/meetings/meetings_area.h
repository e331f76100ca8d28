#pragma once
// The meeting service for the page: meetings, guest joins, the waiting room,
// scheduling and collaboration. Every operation is a row of the service
// (controllers/meetingsvc/); most are bound as they are, and the few below
// take one step of their own before their row runs. The area keeps no state.
#include <span>
#include <string_view>

#include "app/shared/area.h"
#include "controllers/rows/engine.h"
#include "platform/bindings.h"

namespace tv::app {

class MeetingsArea final : public Area {
 public:
  explicit MeetingsArea(const AreaServices& services) : Area(services) {}

  std::string_view name() const override { return "meetings"; }
  void addOperations(platform::Bindings& bindings) override;

  // A named guest joins without the user's token: the body is a JSON object
  // whose "guest_name" is a text that is not blank. Anyone else joins as the
  // signed-in user.
  rows::Outcome MtgPublicJoin(std::string_view publicID, std::string_view body);
  // The guest's own token, never the user's (none when it is empty).
  rows::Outcome MtgGuestListPrompts(std::string_view meetingID, std::string_view guestToken);
  rows::Outcome MtgGuestRespondPrompt(std::string_view meetingID, std::string_view promptID,
                                      std::string_view guestToken, std::string_view body);
  // The user ID must be an account ID in its canonical text; any other is
  // refused with 400 "Invalid account ID" and nothing is sent.
  rows::Outcome MtgAdmitWaitingRoomUser(std::string_view meetingID, std::string_view userID);
  rows::Outcome MtgRejectWaitingRoomUser(std::string_view meetingID, std::string_view userID);

 private:
  rows::Outcome runWithToken(const rows::OperationRow& row, std::string_view token,
                             std::span<const rows::ArgValue> args) const;
  rows::Outcome waitingRoomUser(const rows::OperationRow& row, std::string_view meetingID,
                                std::string_view userID) const;
};

}  // namespace tv::app
