#pragma once
// A whole multipart/form-data (RFC 7578) request built in memory, for
// uploads small enough to hold: the request carries its length and can be
// sent again.
#include <map>
#include <string>
#include <string_view>

#include "internal/core/error.h"
#include "internal/net/http.h"

namespace tv::http {

struct MultipartForm {
  std::string body;
  std::string contentType;  // "multipart/form-data; boundary=..."
  Error err;                // set: no form
};

// The form NewMultipartRequest sends, for a caller that sends it its own way.
MultipartForm NewMultipartForm(const std::map<std::string, std::string>* fields, std::string_view fileField,
                               std::string_view fileName, std::string_view contentType, std::string_view data);

struct MultipartRequestResult {
  net::Request request;
  Error err;  // set: no request
};

// A POST to `url` whose body holds the fields with a non-empty name and a
// non-empty value (in key order), then one file part: field `fileField`
// ("file" when empty), file name `fileName` ("upload.bin" when empty), type
// `contentType` ("application/octet-stream" when empty) and `data`. Sets
// Content-Type (with the boundary, 60 hexadecimal digits) and Accept
// "application/json"; no Authorization, which the caller adds. A URL that
// does not parse, or a part that cannot be written, gives no request.
MultipartRequestResult NewMultipartRequest(std::string_view url, const std::map<std::string, std::string>* fields,
                                           std::string_view fileField, std::string_view fileName,
                                           std::string_view contentType, std::string_view data);

}  // namespace tv::http
