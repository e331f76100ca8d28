#include "tests/support/test_pki.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>
#include <stdexcept>

namespace tv::testing {
namespace {

template <typename T, void (*F)(T*)>
struct Deleter {
  void operator()(T* p) const { F(p); }
};
using PKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test pki: ") + what);
}

PKey make_key() {
  PKey key(EVP_EC_gen("P-256"));
  check(key != nullptr, "EC key generation");
  return key;
}

void add_ext(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

Cert make_cert(EVP_PKEY* key, const std::string& cn, X509* issuer, EVP_PKEY* issuer_key,
               bool is_ca, const std::string& san, long serial) {
  Cert cert(X509_new());
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509* iss = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(iss));
  if (is_ca) {
    add_ext(cert.get(), iss, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(cert.get(), iss, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_ext(cert.get(), iss, NID_subject_key_identifier, "hash");
  } else {
    add_ext(cert.get(), iss, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(cert.get(), iss, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    add_ext(cert.get(), iss, NID_ext_key_usage, "serverAuth");
    add_ext(cert.get(), iss, NID_subject_alt_name, san);
    add_ext(cert.get(), iss, NID_authority_key_identifier, "keyid");
  }
  check(X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256()) > 0, "sign");
  return cert;
}

std::string cert_pem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<size_t>(len));
  BIO_free(bio);
  return out;
}

std::string key_pem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<size_t>(len));
  BIO_free(bio);
  return out;
}

void write_file(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << data;
  check(static_cast<bool>(f), "write file");
}

// The folders made by this process, removed when it ends: each holds a
// private key. A forked child that ends leaves its parent's folders alone.
class MadeFolders {
 public:
  void add(std::string dir) {
    std::lock_guard lock(mu_);
    dirs_.push_back({getpid(), std::move(dir)});
  }
  ~MadeFolders() {
    std::error_code ec;
    for (const auto& [maker, dir] : dirs_) {
      if (maker == getpid()) std::filesystem::remove_all(dir, ec);
    }
  }

 private:
  std::mutex mu_;
  std::vector<std::pair<pid_t, std::string>> dirs_;
};

MadeFolders& made_folders() {
  static MadeFolders folders;
  return folders;
}

}  // namespace

TestPki make_pki(const PkiOptions& options) {
  static long serial = 1000;
  std::string san;
  for (const auto& n : options.dns_names) san += (san.empty() ? "" : ",") + ("DNS:" + n);
  for (const auto& ip : options.ip_addresses) san += (san.empty() ? "" : ",") + ("IP:" + ip);

  PKey ca_key = make_key();
  Cert ca = make_cert(ca_key.get(), "Tromvale Test CA", nullptr, nullptr, true, "", ++serial);
  PKey srv_key = make_key();
  Cert srv = make_cert(srv_key.get(), options.dns_names.empty() ? "server" : options.dns_names[0],
                       ca.get(), ca_key.get(), false, san, ++serial);

  char tmpl[] = "/tmp/tv-pki.XXXXXX";
  char* dir = mkdtemp(tmpl);
  check(dir != nullptr, "mkdtemp");
  made_folders().add(dir);
  TestPki pki;
  pki.dir = dir;
  pki.ca_cert_pem = cert_pem(ca.get());
  pki.server_cert_pem = cert_pem(srv.get());
  pki.server_key_pem = key_pem(srv_key.get());
  pki.ca_cert_path = pki.dir + "/ca.pem";
  pki.server_cert_path = pki.dir + "/server.pem";
  pki.server_key_path = pki.dir + "/server-key.pem";
  write_file(pki.ca_cert_path, pki.ca_cert_pem);
  write_file(pki.server_cert_path, pki.server_cert_pem);
  write_file(pki.server_key_path, pki.server_key_pem);
  return pki;
}

const TestPki& default_pki() {
  static const TestPki pki = make_pki(PkiOptions{});
  return pki;
}

}  // namespace tv::testing
