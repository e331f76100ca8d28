/*
 * Gives the page the meeting service's operations. Every row in the service's table is bound as it
 * stands, and five operations take a step of their own before their row runs. The guest prompt
 * calls and a named guest's join go through runWithToken, which builds the row call itself with
 * the token chosen here. The waiting-room calls check the user ID first and refuse without sending
 * anything. addOperations binds the table's rows, then registers these five under the same "App"
 * prefix with the service's name.
 */
#include "app/meetings/meetings_area.h"

#include <string>
#include <vector>

#include "app/binding/rows.h"
#include "app/binding/typed_binding.h"
#include "controllers/meetingsvc/meeting_rows.h"
#include "internal/text/text.h"
#include "internal/userid/userid.h"

namespace tv::app {
namespace {

constexpr std::string_view kInvalidAccountID = "Invalid account ID";

// Whether the join body names a guest: a JSON object whose "guest_name" is
// a text with something besides white space.
bool namesGuest(std::string_view body) {
  json::Value decoded;
  // A body that fails to decode, or decodes to anything but an object, names no guest, so the join
  // falls back to the signed-in user.
  if (userid::Decode(body, decoded) || !decoded.is_object()) return false;
  const json::Value* name = decoded.get("guest_name");
  const auto text = name ? name->as_string() : std::nullopt;
  // A missing, non-text or all-blank guest_name such as "  " gives false as well.
  return text && !text::trim(*text).empty();
}

}  // namespace

rows::Outcome MeetingsArea::runWithToken(const rows::OperationRow& row, std::string_view token,
                                         std::span<const rows::ArgValue> args) const {
  const rows::ServiceDescriptor& svc = *row.service;
  // The base URL and client come from the row's own service descriptor; the token is the caller's
  // and is not looked up.
  const std::string base = services().serviceBaseURL(svc.baseURL);
  const Context ctx = services().context();
  return rows::run(row, rows::RowCall{ctx, services().client(svc.client), base, token, 0, args});
}

rows::Outcome MeetingsArea::MtgPublicJoin(std::string_view publicID, std::string_view body) {
  const std::vector<rows::ArgValue> args{std::string(publicID), std::string(body)};
  // An empty token here, while an ordinary body, such as one without guest_name, goes through
  // runRow instead.
  if (namesGuest(body)) return runWithToken(meetingsvc::PublicJoin, "", args);
  return runRow(services(), meetingsvc::PublicJoin, args);
}

rows::Outcome MeetingsArea::MtgGuestListPrompts(std::string_view meetingID, std::string_view guestToken) {
  const std::vector<rows::ArgValue> args{std::string(meetingID)};
  return runWithToken(meetingsvc::GuestListPrompts, guestToken, args);
}

rows::Outcome MeetingsArea::MtgGuestRespondPrompt(std::string_view meetingID, std::string_view promptID,
                                                  std::string_view guestToken, std::string_view body) {
  const std::vector<rows::ArgValue> args{std::string(meetingID), std::string(promptID), std::string(body)};
  return runWithToken(meetingsvc::GuestRespondPrompt, guestToken, args);
}

rows::Outcome MeetingsArea::waitingRoomUser(const rows::OperationRow& row, std::string_view meetingID,
                                            std::string_view userID) const {
  // The check runs before any request: a user ID that fails userid::Parse ends in a 400 refusal
  // carrying kInvalidAccountID.
  if (userid::Parse(userID).err) return rows::refuse(row, 400, std::string(kInvalidAccountID));
  const std::vector<rows::ArgValue> args{std::string(meetingID), std::string(userID)};
  return runRow(services(), row, args);
}

rows::Outcome MeetingsArea::MtgAdmitWaitingRoomUser(std::string_view meetingID, std::string_view userID) {
  return waitingRoomUser(meetingsvc::AdmitWaitingRoomUser, meetingID, userID);
}

rows::Outcome MeetingsArea::MtgRejectWaitingRoomUser(std::string_view meetingID, std::string_view userID) {
  return waitingRoomUser(meetingsvc::RejectWaitingRoomUser, meetingID, userID);
}

namespace {

// The five operations with a step of their own, each bound by member pointer under its page name.
constexpr BoundOperation<MeetingsArea> kStepOperations[] = {
    bind<&MeetingsArea::MtgPublicJoin>("MtgPublicJoin"),
    bind<&MeetingsArea::MtgGuestListPrompts>("MtgGuestListPrompts"),
    bind<&MeetingsArea::MtgGuestRespondPrompt>("MtgGuestRespondPrompt"),
    bind<&MeetingsArea::MtgAdmitWaitingRoomUser>("MtgAdmitWaitingRoomUser"),
    bind<&MeetingsArea::MtgRejectWaitingRoomUser>("MtgRejectWaitingRoomUser"),
};

}  // namespace

void MeetingsArea::addOperations(platform::Bindings& bindings) {
  bindRows(services(), bindings, meetingsvc::kMeetingRows);
  registerAll("App", *this, kStepOperations, bindings, meetingsvc::kMeetingService.name);
}

}  // namespace tv::app
