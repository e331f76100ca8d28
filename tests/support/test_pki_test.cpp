#include "tests/support/test_pki.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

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

// The folders hold a private key: a process that made them removes them as
// it ends, and a forked child leaves its parent's folders in place.
TEST(TestPki, FoldersAreRemovedWhenTheProcessEnds) {
  const std::string parents = tv::testing::make_pki({}).dir;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    std::string dir = tv::testing::make_pki({}).dir;
    bool written = write(fds[1], dir.data(), dir.size()) == static_cast<ssize_t>(dir.size());
    close(fds[1]);
    std::exit(written ? 0 : 1);
  }
  close(fds[1]);
  std::string childs;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) childs.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_FALSE(childs.empty());
  EXPECT_FALSE(std::filesystem::exists(childs)) << childs;
  EXPECT_TRUE(std::filesystem::exists(parents + "/server-key.pem"));
}

}  // namespace
