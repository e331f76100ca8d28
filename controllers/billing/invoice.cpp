/*
 * Reads an invoice reply into InvoiceDocument through the json record traits, decoding the content
 * field from Base64. The document is then accepted only if it is a bounded PDF with a plain ".pdf"
 * file name.
 */
#include "controllers/billing/invoice.h"

#include <string_view>
#include <tuple>

#include "internal/encoding/base64.h"
#include "internal/json/record.h"

namespace tv::billing {
namespace {

// Bytes carried as standard Base64 text with its "=" fill.
struct Base64Codec {
  // The bytes are decoded into a local string first, so out stays unchanged on failure, with the
  // decoder's error in nested. A value that is not a text fails with nested left untouched.
  static bool read(const json::Value& v, std::string& out, Error& nested) {
    auto text = v.as_string();
    if (!text) return false;
    std::string bytes;
    if (Error err = encoding::base64_decode(*text, &bytes)) {
      nested = err;
      return false;
    }
    out = std::move(bytes);
    return true;
  }
  static json::Value write(const std::string& m) { return json::Value(encoding::base64_encode(m)); }
  static bool empty(const std::string& m) { return m.empty(); }
};

}  // namespace
}  // namespace tv::billing

template <>
struct tv::json::record_traits<tv::billing::InvoiceDocument> {
  using R = tv::billing::InvoiceDocument;
  static constexpr std::string_view not_object = "invalid invoice document";
  static constexpr auto fields = std::tuple{
      field("filename", &R::filename),
      field("content_type", &R::contentType),
      field<tv::billing::Base64Codec>("content", &R::content),
  };
};

namespace tv::billing {

OrError<InvoiceDocument> readInvoiceDocument(const json::Value& reply) {
  InvoiceDocument doc;
  if (Error err = json::from_value(reply, doc)) return err;
  // The content type must match exactly, the size must be at most kMaxInvoiceBytes, and the bytes
  // must begin with "%PDF-".
  const bool pdf = doc.contentType == "application/pdf" && doc.content.size() <= kMaxInvoiceBytes &&
                   doc.content.size() >= 5 && doc.content.starts_with("%PDF-");
  const bool safeName = doc.filename.ends_with(".pdf") &&
                        doc.filename.find_first_of(std::string_view("/\\\r\n\0", 5)) == std::string::npos;
  if (!pdf || !safeName) return Error("invalid invoice document");
  return doc;
}

}  // namespace tv::billing
