#pragma once
// The rows of the drive and attachment calls: chat-service rows (see
// controllers/tessik/operations.h) whose local refusal carries the empty
// value these callers expect ({} for an object call, false for a truth
// value, null for a list), and that can leave the bearer token out.
//
// The drive and attachment calls go to the chat service unchanged: IDs,
// query values and bodies are neither trimmed nor validated, except that an
// ID of "", "." or ".." is refused with a local 400 and nothing is sent
// (such a segment would make the service read another path: ".." as a guild
// ID turns a guild-drive delete into a personal one).
#include <string_view>

#include "controllers/rows/row.h"
#include "controllers/tessik/operations.h"

namespace tv::tessik {

// A drive or attachment row: a chat row whose refusal carries {} for an
// object call, and which can send no bearer token at all (the public reads).
constexpr OperationRow driveRow(Shape p, std::string_view name, std::string_view method, std::string_view path,
                                Statuses expected, ArgSpecs args, BoolRule rule = BoolRule::kBody,
                                rows::RowBearer bearer = rows::RowBearer::kService) {
  OperationRow row = chatRow(p, name, method, path, expected, args, rule);
  row.refusal = p == Shape::kObject ? rows::RefusalPayload::kEmptyObject : rows::RefusalPayload::kShape;
  row.bearer = bearer;
  return row;
}
constexpr OperationRow driveListRow(std::string_view name, std::string_view method, std::string_view path,
                                    Statuses expected, ArgSpecs args) {
  return driveRow(Shape::kObjectList, name, method, path, expected, args);
}
constexpr OperationRow driveObjectRow(std::string_view name, std::string_view method, std::string_view path,
                                      Statuses expected, ArgSpecs args, BoolRule rule = BoolRule::kBody,
                                      rows::RowBearer bearer = rows::RowBearer::kService) {
  return driveRow(Shape::kObject, name, method, path, expected, args, rule, bearer);
}
constexpr OperationRow driveBoolRow(std::string_view name, std::string_view method, std::string_view path,
                                    Statuses expected, ArgSpecs args, BoolRule rule = BoolRule::kBody) {
  return driveRow(Shape::kBool, name, method, path, expected, args, rule);
}

// Arguments these rows take beside the ones of operations.h.
struct DriveArg {
  // The grantee's account ID, written in decimal: an integer from the
  // program is used as it is, a text from the page must be a canonical
  // account ID (identity::Int) or the call is refused before anything else.
  static constexpr rows::ArgSpec kGranteeID = Arg::kUserID;
  // The delete mode: "?mode=<text>" when not empty.
  static constexpr rows::ArgSpec kMode = Arg::query("mode");
};

}  // namespace tv::tessik
