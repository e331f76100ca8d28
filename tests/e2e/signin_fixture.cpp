// A scripted account service for the end-to-end sign-in test: HTTPS on an
// ephemeral loopback port, with a certificate for the program's compiled-in
// account host made by the test PKI at start. It writes "port=<n>" and
// "ca=<file>" to its standard output, then answers until SIGTERM.
//
// Every request is written to the journal as one line naming the method, the
// path and what the request carried (which kind of bearer, a two-factor
// session, the trusted-device cookie, the identity and device headers);
// token and cookie values never reach the journal.
//
// With a chat host and a mode, it also serves that host's realtime socket
// the way a broken network does: "stall-tls" accepts TCP and never answers
// the TLS handshake; "stall-after-upgrade" completes the upgrade and then
// never says a word. It writes "chat_port=<n>" too, and journals
// "realtime tcp_accepted=<n> upgraded=<n>" whenever those counts change.
//
// Usage: signin_fixture <account host> <journal file> [<chat host> <mode>]
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>

#include "internal/encoding/base64.h"
#include "internal/json/parse.h"
#include "internal/json/value.h"
#include "tests/support/https_server.h"
#include "tests/support/test_pki.h"
#include "tests/support/wss_server.h"

namespace {

using tv::testing::RecordedRequest;
using tv::testing::ScriptedResponse;

constexpr std::string_view kEmail = "ada@example.com";
constexpr std::string_view kPassword = "correct horse battery staple";
constexpr std::string_view kCode = "246810";
constexpr std::string_view kTFASession = "tfa-session-1";
constexpr std::string_view kDeviceCookie = "trusted-device-7f3a";

// A token valid until 2100; the program never checks its signature.
std::string jwt(std::string_view subject) {
  return tv::encoding::base64_raw_url_encode(R"({"alg":"HS256","typ":"JWT"})") + "." +
         tv::encoding::base64_raw_url_encode(std::string(R"({"exp":4102444800,"sub":")") + std::string(subject) +
                                             "\"}") +
         ".c2ln";
}

const std::string kTFAToken = jwt("tfa-token");
const std::string kAccess1 = jwt("access-1");
const std::string kAccess2 = jwt("access-2");
const std::string kRefresh = jwt("refresh-1");

constexpr std::string_view kUser =
    R"({"id":"4242","verevir":"ada","email":"ada@example.com","first_name":"Ada","last_name":"Lovelace",)"
    R"("email_verified":true,"tfa_active":true})";

ScriptedResponse answer(int status, std::string body, tv::testing::HeaderList headers = {}) {
  ScriptedResponse r;
  r.status = status;
  r.headers = std::move(headers);
  r.headers.emplace_back("Content-Type", "application/json");
  r.body = std::move(body);
  return r;
}

std::string member(const RecordedRequest& req, std::string_view key) {
  tv::json::Value v;
  if (tv::json::decode(req.body, v) || !v.is_object()) return "";
  const tv::json::Value* m = v.get(key);
  auto s = m ? m->as_string() : std::nullopt;
  return s ? std::string(*s) : "";
}

std::string bearerKind(const RecordedRequest& req) {
  auto h = req.header("Authorization");
  if (!h) return "none";
  if (*h == "Bearer ") return "empty";
  if (*h == "Bearer " + kTFAToken) return "tfa";
  if (*h == "Bearer " + kAccess1) return "access1";
  if (*h == "Bearer " + kAccess2) return "access2";
  return "other";
}

bool hasDeviceCookie(const RecordedRequest& req) {
  return req.header("Cookie").value_or("").find("trusted_device=" + std::string(kDeviceCookie)) != std::string::npos;
}

ScriptedResponse handle(const RecordedRequest& req) {
  const std::string bearer = bearerKind(req);
  const bool tfaSession = req.header("X-TFA-Session").value_or("") == kTFASession;
  if (req.method == "POST" && req.path == "/v1/auth/login") {
    if (member(req, "email") != kEmail || member(req, "password") != kPassword) {
      return answer(401, R"({"details":"Invalid credentials"})");
    }
    // A service that wrongly adds tokens to a pending sign-in: they must not
    // reach the page.
    return answer(201, std::string(R"({"mfa_required":true,"available_methods":["email"],"preferred_method":"email",)") +
                           R"("expires_in":300,"tfa_token":")" + kTFAToken + R"(","tfa_session":")" +
                           std::string(kTFASession) + R"(","access_token":")" + jwt("leaked") +
                           R"(","refresh_token":")" + jwt("leaked-refresh") + R"("})");
  }
  if (req.method == "POST" && req.path == "/v1/auth/tfa_send") {
    if (bearer != "tfa" || !tfaSession) return answer(401, R"({"details":"Verification expired"})");
    return answer(200, R"({"sent":true,"destination":"a***@example.com"})");
  }
  if (req.method == "POST" && req.path == "/v1/auth/tfa_check") {
    if (bearer != "tfa" || !tfaSession) return answer(401, R"({"details":"Verification expired"})");
    if (member(req, "code") != kCode) return answer(422, R"({"details":"The code is not right"})");
    return answer(200,
                  R"({"access_token":")" + kAccess1 + R"(","refresh_token":")" + kRefresh + R"(","user":)" +
                      std::string(kUser) + "}",
                  {{"Set-Cookie", "trusted_device=" + std::string(kDeviceCookie) +
                                      "; Path=/; Secure; HttpOnly; Max-Age=2592000"}});
  }
  if (req.method == "POST" && req.path == "/v1/auth/refresh") {
    if (member(req, "refresh_token") != kRefresh) return answer(401, R"({"details":"expired"})");
    return answer(200, R"({"access_token":")" + kAccess2 + R"(","refresh_token":")" + kRefresh + R"("})");
  }
  if (req.method == "GET" && req.path == "/v1/profile/me") {
    if (bearer != "access1" && bearer != "access2") return answer(401, R"({"details":"unauthorized"})");
    return answer(200, std::string(kUser));
  }
  if (req.method == "GET" && req.path == "/v1/mfa") {
    if (bearer != "access1" && bearer != "access2") return answer(401, R"({"details":"unauthorized"})");
    // Again a token where none belongs.
    return answer(200, R"({"methods":["email"],"recovery_codes_left":8,"access_token":")" + jwt("leaked-mfa") + "\"}");
  }
  if (req.method == "POST" && req.path == "/v1/auth/logout") {
    ScriptedResponse r;
    r.status = 204;
    return r;
  }
  return answer(404, R"({"details":"not found"})");
}

}  // namespace

int main(int argc, char** argv) {
  const bool realtime = argc == 5;
  const std::string mode = realtime ? argv[4] : "";
  if ((argc != 3 && argc != 5) || (realtime && mode != "stall-tls" && mode != "stall-after-upgrade")) {
    std::cerr << "usage: signin_fixture <account host> <journal file> [<chat host> stall-tls|stall-after-upgrade]\n";
    return 2;
  }
  // Signals are taken by sigwait below, on this thread only.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  tv::testing::PkiOptions names;
  names.dns_names = {argv[1], "localhost"};
  if (realtime) names.dns_names.push_back(argv[3]);
  const tv::testing::TestPki pki = tv::testing::make_pki(names);
  tv::testing::ServerOptions options;
  options.pki = &pki;
  tv::testing::HttpsServer server(options);

  std::mutex journalMu;
  std::ofstream journal(argv[2], std::ios::app);
  server.set_handler([&](const RecordedRequest& req) {
    ScriptedResponse r = handle(req);
    std::lock_guard lock(journalMu);
    journal << req.method << ' ' << req.path << " status=" << r.status << " bearer=" << bearerKind(req)
            << " tfa_session=" << (req.header("X-TFA-Session") ? "yes" : "no")
            << " cookie=" << (hasDeviceCookie(req) ? "yes" : "no")
            << " identity=" << req.header("X-Tromvale-Identity-Version").value_or("none")
            << " device=" << (req.header("X-Tromvale-Device-ID") ? "yes" : "no") << std::endl;
    return r;
  });

  std::unique_ptr<tv::testing::WssServer> chat;
  std::atomic<bool> done{false};
  std::thread watcher;
  if (realtime) {
    tv::testing::WssServer::Options wo;
    wo.pki = &pki;
    wo.hang_before_tls = mode == "stall-tls";
    chat = std::make_unique<tv::testing::WssServer>(wo);
    watcher = std::thread([&] {
      std::size_t accepted = 0, upgraded = 0;
      while (!done.load()) {
        const std::size_t a = chat->accepted(), u = chat->upgraded_sessions().size();
        if (a != accepted || u != upgraded) {
          accepted = a;
          upgraded = u;
          std::lock_guard lock(journalMu);
          journal << "realtime tcp_accepted=" << a << " upgraded=" << u << std::endl;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    std::cout << "chat_port=" << chat->port() << "\n";
  }

  std::cout << "port=" << server.port() << "\nca=" << pki.ca_cert_path << std::endl;
  int sig = 0;
  sigwait(&stop, &sig);
  done = true;
  if (watcher.joinable()) watcher.join();
  return 0;
}
