#pragma once
// Public links of drive items in the one shape the front end relies on, and
// drive URLs made absolute on the chat service's base URL. Pure functions of
// their input and the base URL they are given: no request, no state.
//
// Two rules read loosely typed members. Numbers from a service reply are
// exact (decoded literals); numbers from the page reach these functions as
// built doubles (the binding turns them so), and the two read differently.
#include <string>
#include <string_view>

#include "controllers/tessik/request.h"
#include "internal/json/value.h"

namespace tv::app {

// The member `key` of `object` as text: "" when there is no object, no such
// member or a null one; a text unchanged; an exact number as its digits; a
// boolean as true or false; a built integer in decimal; a built double in
// its shortest form, with an exponent below 1e-04 and from 1e+06 on.
std::string driveMapString(const json::Value* object, std::string_view key);

// The member `key` of `object` as a truth value: `fallback` when there is no
// object, no such member or a null one; a boolean as it is; a built number
// true when not zero; a text that reads "true" or "false" once trimmed and
// lower-cased; `fallback` for anything else, exact numbers included.
bool driveMapBool(const json::Value* object, std::string_view key, bool fallback);

// The member `key` when it is itself a JSON object; null otherwise.
const json::Value* driveNestedMap(const json::Value* object, std::string_view key);

// A drive URL made absolute: trimmed; "" stays ""; a text that parses as a
// URL with a scheme comes back as it is; anything else is joined onto
// `base` with exactly one "/" between them.
std::string normalizeDriveURL(std::string_view base, std::string_view text);

// The public-link record of a creation reply (null for none): its twelve
// keys from the reply's "public_link" or "link" object when that carries a
// token, else from the reply itself.
json::Value normalizeDrivePublicLink(std::string_view base, const json::Value* reply);

// Makes a successful download reply's non-empty "url" absolute, in place.
// Nothing else changes; a null envelope is left alone.
void normalizeDriveDownloadURL(std::string_view base, json::Value& payload);

// The public-link record of a drive item summary the front end holds, or
// {"enabled": false, "is_public": false} for an item without a public link.
json::Value publicLinkFromDriveItemSummary(std::string_view base, const json::Value* summary);

}  // namespace tv::app
