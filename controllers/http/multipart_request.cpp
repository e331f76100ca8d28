/*
 * Builds a whole multipart/form-data body in memory and wraps it as a POST request.
 * NewMultipartForm collects the writer's output in a string, and NewMultipartRequest adds the URL
 * check and the Content-Type and Accept headers.
 */
#include "controllers/http/multipart_request.h"

#include "controllers/http/multipart.h"
#include "internal/url/url.h"

namespace tv::http {

MultipartForm NewMultipartForm(const std::map<std::string, std::string>* fields, std::string_view fileField,
                               std::string_view fileName, std::string_view contentType, std::string_view data) {
  MultipartForm out;
  // The sink appends to out.body and never fails, so errors come only from the writer's own
  // checks.
  MultipartWriter mw(
      [&out](std::string_view bytes) {
        out.body.append(bytes);
        return Error();
      },
      random_boundary());
  if (fields) {
    // std::map yields the fields in key order; a field with an empty name or value is left out.
    for (const auto& [name, value] : *fields) {
      if (name.empty() || value.empty()) continue;
      if (Error err = mw.write_field(name, value)) {
        out.err = err;
        return out;
      }
    }
  }
  // "file" and "upload.bin" replace an empty field name or file name; an empty content type
  // becomes octet-stream in file_part_header.
  PartHeader header = file_part_header(fileField.empty() ? "file" : fileField,
                                       fileName.empty() ? "upload.bin" : fileName, contentType);
  Error err = mw.begin_file(header);
  if (!err) err = mw.write_content(data);
  if (!err) err = mw.close();
  // On an error, out.body may hold a partial body and contentType stays empty.
  if (err) {
    out.err = err;
    return out;
  }
  out.contentType = mw.form_data_content_type();
  return out;
}

MultipartRequestResult NewMultipartRequest(std::string_view url, const std::map<std::string, std::string>* fields,
                                           std::string_view fileField, std::string_view fileName,
                                           std::string_view contentType, std::string_view data) {
  MultipartRequestResult out;
  MultipartForm form = NewMultipartForm(fields, fileField, fileName, contentType, data);
  Error err = form.err;
  if (!err) {
    auto parsed = url::parse(url);
    // The URL is parsed only after the form succeeded; on either error no request fields are set.
    if (parsed.err) err = Error::wrap("parse URL: " + parsed.err.message(), parsed.err);
  }
  if (err) {
    out.err = err;
    return out;
  }
  out.request.method = "POST";
  out.request.url = std::string(url);
  out.request.body = net::RequestBody::from_string(std::move(form.body));
  out.request.headers.set("Content-Type", form.contentType);
  out.request.headers.set("Accept", "application/json");
  return out;
}

}  // namespace tv::http
