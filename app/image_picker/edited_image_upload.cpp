/*
 * Supplies the hooks the row engine calls for the edited-image rows. These hooks build the
 * request, turn a send failure or a reply into an Outcome, encode an Outcome, and give the row's
 * 120 s deadline. Each row's codecRule indexes kEditedImageContexts, so every log line names the
 * upload's context, and endpoints reach the log only in the form that tessik::safeEndpointForLog
 * returns. A reply is an answer only when it has a success status and a body that is blank, null
 * or a JSON object.
 */
#include "app/image_picker/edited_image_upload.h"

#include <chrono>
#include <utility>

#include "controllers/tessik/request.h"
#include "internal/json/write.h"
#include "internal/text/format.h"
#include "internal/text/log.h"
#include "internal/text/text.h"
#include "internal/userid/userid.h"

namespace tv::app {

namespace {

using namespace std::chrono_literals;

// How long an edited-image upload may take, reply included.
constexpr std::chrono::seconds kEditedImageUploadTimeout = 120s;

// editedImageRow sets codecRule from an EditedImageTarget, so it is 0, 1 or 2, matching the three
// contexts.
std::string_view contextOf(const rows::OperationRow& row) { return kEditedImageContexts[row.codecRule]; }

std::string endpointOf(const rows::Exchange& x) { return tessik::safeEndpointForLog(x.request.url); }

rows::Outcome failed(Error err) {
  rows::Outcome out;
  out.err = std::move(err);
  return out;
}

}  // namespace

// nullopt means the request is ready to send; an Outcome means building it failed and nothing is
// sent.
std::optional<rows::Outcome> editedImageRequest(const rows::Exchange& x, net::Request& out) {
  // The URL was checked when the form was made; the form is the body.
  if (Error err = rows::buildRequest(x.row, x.request, out)) return failed(err);
  return std::nullopt;
}

rows::Outcome editedImageUnsent(const rows::Exchange& x, const Error& err) {
  text::log_printf("[image-upload] UploadEditedImage failed: http error context=%q endpoint=%q err=%v",
                   contextOf(x.row), endpointOf(x), err);
  return failed(err);
}

rows::Outcome editedImageRead(const rows::Exchange& x, net::Response& reply) {
  const std::string_view context = contextOf(x.row);
  const std::string endpoint = endpointOf(x);
  std::string body;
  // The whole body is read before the status is looked at, so even a failure status is logged with
  // its length.
  if (Error err = reply.read_all(body)) {
    text::log_printf("[image-upload] UploadEditedImage failed: read response error context=%q endpoint=%q err=%v",
                     context, endpoint, err);
    return failed(err);
  }
  const int status = reply.status;
  text::log_printf("[image-upload] UploadEditedImage response context=%q endpoint=%q status=%d body_len=%d", context,
                   endpoint, status, body.size());
  if (!net::is_success(status)) {
    text::log_printf(
        "[image-upload] UploadEditedImage failed: non-2xx context=%q endpoint=%q status=%d response_bytes=%d", context,
        endpoint, status, body.size());
    // The status is kept next to the error, so a caller sees for example 413 as well as the
    // message.
    rows::Outcome out = failed(Error(text::sprintf("upload failed with status %d", status)));
    out.status = status;
    return out;
  }

  json::Value payload = json::Value::object();
  // A blank body answers with an empty object. The body "null" decodes to null and is passed on as
  // null. Any other non-object, such as an array or a number, becomes a parse error that keeps the
  // status.
  if (!text::trim(body).empty()) {
    json::Value decoded;
    Error err = userid::Decode(body, decoded);
    if (!err && !decoded.is_null() && !decoded.is_object()) {
      err = Error("json: cannot decode a non-object reply into an object");
    }
    if (err) {
      text::log_printf("[image-upload] UploadEditedImage failed: unmarshal response context=%q endpoint=%q status=%d "
                       "response_bytes=%d err=%v",
                       context, endpoint, status, body.size(), err);
      rows::Outcome out = failed(Error::wrap("failed to parse upload response: " + err.message(), err));
      out.status = status;
      return out;
    }
    payload = std::move(decoded);
  }
  rows::Outcome out;
  out.answered = true;
  out.status = status;
  out.response = std::move(payload);
  return out;
}

// The row is not consulted; the refusal becomes an answered failure with the given status and
// message and no extra detail.
rows::Outcome editedImageRefusal(const rows::OperationRow&, std::int64_t status, std::string message) {
  return rows::answeredFailure(status, std::move(message), std::nullopt);
}

rows::WrittenOutcome editedImageWrite(const rows::Outcome& out) {
  rows::WrittenOutcome w;
  w.json.clear();
  // An encoding failure is reported through unwritable, leaving json as whatever encode wrote.
  w.unwritable = json::encode(rows::statusEnvelope(out), w.json);
  return w;
}

rows::Sending editedImageSending(const rows::OperationRow&) { return {.deadline = kEditedImageUploadTimeout}; }

}  // namespace tv::app
