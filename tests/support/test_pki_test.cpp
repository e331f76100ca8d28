#include "tests/support/test_pki.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

namespace {

X509* read_cert(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* c = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return c;
}

TEST(TestPki, ServerCertificateChainsToTheCaAndNamesLoopback) {
  const auto& pki = tv::testing::default_pki();
  X509* ca = read_cert(pki.ca_cert_pem);
  X509* srv = read_cert(pki.server_cert_pem);
  ASSERT_TRUE(ca && srv);
  X509_STORE* store = X509_STORE_new();
  X509_STORE_add_cert(store, ca);
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  X509_STORE_CTX_init(ctx, store, srv, nullptr);
  X509_VERIFY_PARAM_set1_host(X509_STORE_CTX_get0_param(ctx), "localhost", 0);
  EXPECT_EQ(X509_verify_cert(ctx), 1);
  EXPECT_EQ(X509_check_ip_asc(srv, "127.0.0.1", 0), 1);
  EXPECT_NE(X509_check_host(srv, "evil.example", 0, 0, nullptr), 1);
  X509_STORE_CTX_free(ctx);
  X509_STORE_free(store);
  X509_free(ca);
  X509_free(srv);
}

}  // namespace
