#pragma once
// What the image and upload tests share: an App whose chat-service calls go
// to a loopback HTTPS server through App's clients (trusting the test CA),
// a scratch folder, and a reader of the multipart bodies the server got.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/app_bindings.h"
#include "app/http/desktop_http.h"
#include "app/tests/loopback_clients.h"
#include "app/tests/scratch_dir.h"
#include "internal/authcookies/jar.h"
#include "internal/json/parse.h"
#include "platform/bindings.h"
#include "platform/system/memory_credential_store.h"
#include "tests/support/https_server.h"
#include "tests/support/test_pki.h"
#include "app/session/tests/session_test_access.h"

namespace tv::app::testing {

inline const std::string kPNGSignature("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
inline const std::string kJPEGSignature("\xff\xd8\xff\xe0\0\x10JFIF\0", 11);

// A bearer token valid until 2100 (the client never checks its signature).
inline constexpr std::string_view kSignedInToken =
    "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJleHAiOjQxMDI0NDQ4MDAsInN1YiI6InUifQ.c2ln";

// An App whose chat-service base URL is the server's, with its bound
// operations in a sealed table.
struct AppOnChatServer {
  tv::testing::HttpsServer server;
  std::unique_ptr<App> app;
  platform::Bindings bindings;

  explicit AppOnChatServer(std::string token = std::string(kSignedInToken)) {
    App::Options o;
    useLoopbackClients(o, tv::testing::default_pki().ca_cert_path);
    o.credentials = std::make_shared<platform::MemoryCredentialStore>();
    o.online.chatBaseURL = server.url("");
    app = App::NewApp(std::move(o));
    if (!token.empty()) SessionTestAccess::setAccessToken(app->session(), token);
    registerAppOperations(*app, bindings);
    EXPECT_FALSE(bindings.seal());
  }

  platform::CallResult call(std::string_view name, platform::CallArgs args = {}) {
    const auto* entry = bindings.find_name("App." + std::string(name));
    EXPECT_NE(entry, nullptr) << name;
    if (entry == nullptr) return platform::CallResult::failure("no such operation");
    return entry->op(args);
  }
};

inline json::Value parseJSON(std::string_view s) {
  json::Value v;
  EXPECT_FALSE(json::decode(s, v)) << s;
  return v;
}

// One part of a multipart/form-data body.
struct FormPart {
  std::string disposition;   // the Content-Disposition value
  std::string contentType;   // "" when the part has none
  std::string body;
};

// The parts of a recorded multipart request, by the boundary of its
// Content-Type; empty when the body does not parse.
inline std::vector<FormPart> formParts(const tv::testing::RecordedRequest& r) {
  std::vector<FormPart> parts;
  const std::string type = r.header("Content-Type").value_or("");
  const auto at = type.find("boundary=");
  if (at == std::string::npos) return parts;
  const std::string delimiter = "--" + type.substr(at + 9);
  const std::string& b = r.body;
  std::size_t pos = b.find(delimiter);
  while (pos != std::string::npos) {
    pos += delimiter.size();
    if (b.compare(pos, 2, "--") == 0) break;
    pos += 2;  // CRLF
    const auto headEnd = b.find("\r\n\r\n", pos);
    if (headEnd == std::string::npos) return {};
    FormPart part;
    std::size_t line = pos;
    while (line < headEnd) {
      auto eol = b.find("\r\n", line);
      if (eol > headEnd) eol = headEnd;
      const std::string header = b.substr(line, eol - line);
      const auto colon = header.find(": ");
      if (colon != std::string::npos) {
        const std::string name = header.substr(0, colon);
        if (name == "Content-Disposition") part.disposition = header.substr(colon + 2);
        if (name == "Content-Type") part.contentType = header.substr(colon + 2);
      }
      line = eol + 2;
    }
    const auto next = b.find("\r\n" + delimiter, headEnd + 4);
    if (next == std::string::npos) return {};
    part.body = b.substr(headEnd + 4, next - headEnd - 4);
    parts.push_back(std::move(part));
    pos = next + 2;
  }
  return parts;
}

// "name=value" of every form field, and the file part apart.
struct Form {
  std::map<std::string, std::string> fields;
  FormPart file;
  int files = 0;
};
inline Form form(const tv::testing::RecordedRequest& r) {
  Form f;
  for (auto& p : formParts(r)) {
    if (p.disposition.find("filename=") != std::string::npos) {
      f.file = p;
      ++f.files;
      continue;
    }
    const auto q = p.disposition.find("name=\"");
    if (q == std::string::npos) continue;
    const auto end = p.disposition.find('"', q + 6);
    f.fields[p.disposition.substr(q + 6, end - q - 6)] = p.body;
  }
  return f;
}

}  // namespace tv::app::testing
