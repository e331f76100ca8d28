#pragma once
// The row type of the drive and attachment calls: a chat-service row (see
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

enum class BearerUse : bool {
  kSend,  // the bearer token, when there is one
  kNone,  // public reads: never a token, signed in or not
};

template <Payload P>
struct DriveOp : Op<P> {
  constexpr DriveOp(std::string_view name, std::string_view method, std::string_view path, Statuses expected,
                    ArgSpecs args, BoolRule rule = BoolRule::kBody, BearerUse bearer = BearerUse::kSend)
      : Op<P>(name, method, path, expected, args, rule) {
    this->refusal = P == Payload::kObject ? rows::RefusalPayload::kEmptyObject : rows::RefusalPayload::kShape;
    this->noBearer = bearer == BearerUse::kNone;
  }
};
using DriveListOp = DriveOp<Payload::kObjectList>;
using DriveObjectOp = DriveOp<Payload::kObject>;
using DriveBoolOp = DriveOp<Payload::kBool>;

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
