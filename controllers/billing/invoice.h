#pragma once
// An invoice as the subscription service hands it over: a PDF document with
// its suggested file name, carried in the reply as Base64 text.
#include <string>

#include "internal/core/or_error.h"
#include "internal/json/value.h"

namespace tv::billing {

struct InvoiceDocument {
  std::string filename;
  std::string contentType;
  std::string content;  // the document's bytes, decoded
};

// Documents above this many bytes are refused.
inline constexpr std::size_t kMaxInvoiceBytes = 2097152;

// Reads the reply's invoice record and checks it: a PDF ("application/pdf",
// at most kMaxInvoiceBytes, beginning with "%PDF-") under a file name that
// ends in ".pdf" and holds no slash, backslash, CR, LF or NUL. A member of
// the wrong kind or content that is no padded standard Base64 is the
// reader's error; any other fault is "invalid invoice document".
OrError<InvoiceDocument> readInvoiceDocument(const json::Value& reply);

}  // namespace tv::billing
