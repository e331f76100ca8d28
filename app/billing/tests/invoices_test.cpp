// The user's own transactions and invoice saving: the transaction paths,
// the invoice checks before any dialog, the own and the guild invoice path,
// and the save (cancel, the extension, a file never replaced unasked).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "app/billing/tests/billing_fixture.h"
#include "internal/encoding/base64.h"

namespace tv::app::testsupport {
namespace {

// The transaction ID in lowercase form without braces. The braced, uppercase spelling used in
// other cases must reach the own-transaction path in exactly this form.
constexpr const char* kID = "0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d";
constexpr const char* kGuild = "11111111-2222-3333-4444-555555555555";
// The single failure text expected for a 201, a service error and a signed-out call, so the page
// cannot tell these causes apart.
constexpr const char* kUnavailable = "invoice unavailable; check billing issuer configuration or try again";

// Builds the service's invoice reply. The content is Base64-encoded here so cases can give raw
// bytes. The default media type is the exact spelling the download accepts; the "application/PDF"
// case is refused.
std::string invoiceReply(std::string_view filename, std::string_view content,
                         std::string_view contentType = "application/pdf") {
  json::Value v = json::Value::object();
  v.set("filename", std::string(filename));
  v.set("content_type", std::string(contentType));
  v.set("content", encoding::base64_encode(content));
  return written(v);
}

// Gives each test a fresh temporary directory as the save target, and the destructor deletes it
// with everything saved in it. Each test therefore starts from an empty directory, and
// RefusedBeforeTheDialog checks that it is still empty at the end.
struct InvoiceFlows : BillingFlows {
  std::filesystem::path dir;
  InvoiceFlows() {
    // mkdtemp rewrites the trailing XXXXXX in place, so the template must be a writable array
    // rather than a string literal.
    char tmpl[] = "/tmp/tv-invoice-XXXXXX";
    dir = ::mkdtemp(tmpl);
  }
  ~InvoiceFlows() { std::filesystem::remove_all(dir); }

  platform::HeadlessDialogs& dialogs() { return desktop.headless_dialogs(); }
  // Sends BillingDownloadInvoice with guild, kind and ID in that order; an empty guild selects the
  // user's own invoice path. A nullopt answer scripts no reply, for calls that must be refused
  // before anything is sent.
  Exchange download(std::string_view guild, std::string_view kind, std::string_view id,
                    std::optional<ScriptedResponse> answer) {
    return exchange("BillingDownloadInvoice", {arg(guild), arg(kind), arg(id)}, std::move(answer));
  }
  // Reads the file in binary so the saved bytes can be compared exactly with the bytes that were
  // sent.
  static std::string read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

// The own-transaction lookup puts the ID in its path lowercased and without braces. A kind in
// another letter case, or an ID that is not a UUID, gets a 400 envelope and sends nothing.
TEST(Transactions, PathsAndRefusals) {
  BillingFlows f;
  struct Case {
    const char* kind;
    const char* id;
    const char* target;  // nullptr: refused with "invalid transaction"
  } cases[] = {
      {"payment", "00000000-0000-0000-0000-000000000000", "/payments/me/00000000-0000-0000-0000-000000000000"},
      {"tro", "{0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D}", "/payments/me/tro/0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d"},
      {"Payment", kID, nullptr},
      {"tro", "..", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.id);
    std::optional<ScriptedResponse> answer;
    // Only accepted cases get a scripted reply, since refused ones must not reach the service.
    if (c.target) answer = jsonAnswer(200, "{}");
    json::Value env = f.envelopeOf(f.exchange("BillingGetMyTransaction", {arg(c.kind), arg(c.id)}, answer));
    if (!c.target) {
      EXPECT_EQ(written(env), R"({"error":"invalid transaction","status_code":400})");
      continue;
    }
    EXPECT_EQ(statusOf(env), 200);
  }
  // Two requests from four cases shows that the two refusals sent nothing.
  auto sent = f.subscription.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].target, std::string(BillingFlows::kPrefix) + cases[0].target);
  EXPECT_EQ(sent[1].target, std::string(BillingFlows::kPrefix) + cases[1].target);
}

// Every invoice fault ends the call before the dialog opens and before
// anything is written.
TEST(Invoices, RefusedBeforeTheDialog) {
  InvoiceFlows f;
  const std::string pdf = "%PDF-1.7 body";
  struct Case {
    const char* label;
    const char* guild;
    const char* kind;
    std::optional<ScriptedResponse> answer;  // none: nothing may be sent
    std::string error;
  } cases[] = {
      {"kind in another case", "", "Tro", std::nullopt, "invalid transaction"},
      {"guild ID not a UUID", "g1", "tro", std::nullopt, "invalid guild ID"},
      {"a 201", "", "payment", jsonAnswer(201, invoiceReply("a.pdf", pdf)), kUnavailable},
      {"the service refuses", "", "payment", jsonAnswer(500, R"({"error":"issuer missing"})"), kUnavailable},
      {"one byte over 2 MiB", "", "payment",
       jsonAnswer(200, invoiceReply("a.pdf", "%PDF-" + std::string(2097152 - 4, 'x'))), "invalid invoice document"},
      {"four bytes of %PDF", "", "payment", jsonAnswer(200, invoiceReply("a.pdf", "%PDF")), "invalid invoice document"},
      {"not a PDF", "", "payment", jsonAnswer(200, invoiceReply("a.pdf", "GIF89a")), "invalid invoice document"},
      {"another media type", "", "payment", jsonAnswer(200, invoiceReply("a.pdf", pdf, "application/PDF")),
       "invalid invoice document"},
      {"a .PDF name", "", "payment", jsonAnswer(200, invoiceReply("a.PDF", pdf)), "invalid invoice document"},
      {"a slash", "", "payment", jsonAnswer(200, invoiceReply("../a.pdf", pdf)), "invalid invoice document"},
      {"a backslash", "", "payment", jsonAnswer(200, invoiceReply("a\\b.pdf", pdf)), "invalid invoice document"},
      {"a CR", "", "payment", jsonAnswer(200, invoiceReply("a\r.pdf", pdf)), "invalid invoice document"},
      {"a LF", "", "payment", jsonAnswer(200, invoiceReply("a\n.pdf", pdf)), "invalid invoice document"},
      {"a NUL", "", "payment", jsonAnswer(200, invoiceReply(std::string("a\0.pdf", 6), pdf)),
       "invalid invoice document"},
      {"a reply that is no object", "", "payment", jsonAnswer(200, R"("x")"), "invalid invoice document"},
      {"no body", "", "payment", jsonAnswer(200, ""), "invalid invoice document"},
      {"a name of the wrong kind", "", "payment",
       jsonAnswer(200, R"({"filename":5,"content_type":"application/pdf","content":""})"),
       "invalid JSON value for field \"filename\""},
      {"bad Base64", "", "payment",
       jsonAnswer(200, R"({"filename":"a.pdf","content_type":"application/pdf","content":"JVBER!=="})"),
       "illegal base64 data at input byte 5"},
      {"Base64 without its fill", "", "payment",
       jsonAnswer(200, R"({"filename":"a.pdf","content_type":"application/pdf","content":"JVBERi0"})"),
       "illegal base64 data at input byte 4"},
  };
  // "%PDF-" plus 2097148 fill bytes is 2097153 bytes, one over the limit. SavedWhereTheUserChose
  // saves exactly 2097152. The bare four-byte "%PDF" is refused, while the five-byte "%PDF-" is
  // accepted further below.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto x = f.download(c.guild, c.kind, kID, c.answer);
    EXPECT_FALSE(x.result.ok);
    EXPECT_EQ(x.result.value, c.error);
  }
  // Once signed out, the call fails with the unavailable text even though no reply is scripted, so
  // it stops before any request is sent.
  f.signOut();
  auto out = f.download("", "tro", kID, std::nullopt);
  EXPECT_EQ(out.result.value, kUnavailable);
  // Across all the cases above, no save dialog was opened and nothing was written into the
  // directory.
  EXPECT_TRUE(f.dialogs().save_requests().empty());
  EXPECT_TRUE(std::filesystem::is_empty(f.dir));
}

TEST(Invoices, NotReadyWithoutTheApplication) {
  InvoiceFlows f;
  // With no desktop, no dialog can be shown, so the download is refused up front and no reply
  // needs scripting.
  f.app->setDesktop(nullptr);
  auto x = f.download("", "payment", kID, std::nullopt);
  EXPECT_FALSE(x.result.ok);
  EXPECT_EQ(x.result.value, "application is not ready");
}

TEST(Invoices, SavedWhereTheUserChose) {
  InvoiceFlows f;
  // Exactly 2 MiB, to the user's own path with ".pdf" appended, owner-only.
  const std::string big = "%PDF-" + std::string(2097152 - 5, 'x');
  // 5 header bytes plus 2097147 fill bytes make exactly 2097152. The chosen path has no extension,
  // so the file lands at invoice.pdf.
  const std::string chosen = (f.dir / "invoice").string();
  f.dialogs().answer_save(chosen);
  auto x = f.download("", "tro", "{0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D}", jsonAnswer(200, invoiceReply("t.pdf", big)));
  ASSERT_TRUE(x.result.ok) << x.result.value;
  // The result is the saved path, in the same encoding that arg() gives a page argument.
  EXPECT_EQ(x.result.value, arg(chosen + ".pdf"));
  // On the own path, the braced uppercase tro ID is normalised to lowercase without braces.
  EXPECT_EQ(x.request->target,
            std::string(BillingFlows::kPrefix) + "/payments/me/tro/0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d/invoice");
  EXPECT_EQ(InvoiceFlows::read(chosen + ".pdf"), big);
  struct stat st{};
  ASSERT_EQ(::stat((chosen + ".pdf").c_str(), &st), 0);
  // The umask can only be read by setting it, so it is set to 0 and restored at once. The expected
  // mode is 0600 reduced by that mask; for example, umask 022 leaves 0600.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0600 & ~mask);
  auto asked = f.dialogs().save_requests();
  ASSERT_EQ(asked.size(), 1u);
  // The dialog is offered the service's filename and a single PDF filter.
  EXPECT_EQ(asked[0].title, "Save Tromvale invoice");
  EXPECT_EQ(asked[0].file_name, "t.pdf");
  ASSERT_EQ(asked[0].filters.size(), 1u);
  EXPECT_EQ(asked[0].filters[0].name, "PDF document");
  EXPECT_EQ(asked[0].filters[0].patterns, std::vector<std::string>{"*.pdf"});

  // A guild's invoice: routed with the ID as given; a chosen ".PDF" is kept.
  const std::string upper = (f.dir / "Guild.PDF").string();
  f.dialogs().answer_save(upper);
  // On the guild path the ID is not normalised; its braces are percent-encoded as %7B and %7D,
  // while the guild ID is kept as given. The five-byte header alone is a valid body.
  x = f.download(kGuild, "payment", "{0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D}",
                 jsonAnswer(200, invoiceReply("g.pdf", "%PDF-")));
  ASSERT_TRUE(x.result.ok) << x.result.value;
  // The chosen name ends in .PDF, so nothing is appended and the file is saved under that exact
  // name.
  EXPECT_EQ(x.result.value, arg(upper));
  EXPECT_EQ(x.request->target, std::string(BillingFlows::kPrefix) + "/guilds/" + kGuild +
                                   "/billing/payments/%7B0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D%7D/invoice");
  EXPECT_EQ(InvoiceFlows::read(upper), "%PDF-");
}

TEST(Invoices, CancelAndAnExistingFileNeverReplacedUnasked) {
  InvoiceFlows f;
  const std::string reply = invoiceReply("i.pdf", "%PDF-new");
  // Cancelled: nothing written, no error.
  auto x = f.download("", "payment", kID, jsonAnswer(200, reply));
  ASSERT_TRUE(x.result.ok) << x.result.value;
  EXPECT_EQ(x.result.value, arg(""));
  EXPECT_TRUE(std::filesystem::is_empty(f.dir));

  // The dialog confirmed "old", not "old.pdf": it is asked about that name,
  // and refusing leaves the file as it was.
  const std::string old = (f.dir / "old").string();
  { std::ofstream(old + ".pdf") << "keep"; }
  // Two answers are queued. The first dialog returns "old", whose .pdf form already exists, so a
  // second dialog opens on old.pdf in the same directory; the nullopt answer cancels that one.
  f.dialogs().answer_save(old);
  f.dialogs().answer_save(std::nullopt);
  x = f.download("", "payment", kID, jsonAnswer(200, reply));
  ASSERT_TRUE(x.result.ok) << x.result.value;
  EXPECT_EQ(x.result.value, arg(""));
  EXPECT_EQ(InvoiceFlows::read(old + ".pdf"), "keep");
  auto asked = f.dialogs().save_requests();
  // Three dialogs so far: the cancelled first download, then the two of this one.
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[2].file_name, "old.pdf");
  EXPECT_EQ(asked[2].directory, f.dir.string() + "/");

  // Choosing it there (the dialog confirms the overwrite) replaces it.
  f.dialogs().answer_save(old);
  // Choosing old.pdf itself in the second dialog counts as the confirmed overwrite, so the
  // existing file is replaced.
  f.dialogs().answer_save(old + ".pdf");
  x = f.download("", "payment", kID, jsonAnswer(200, reply));
  ASSERT_TRUE(x.result.ok) << x.result.value;
  EXPECT_EQ(x.result.value, arg(old + ".pdf"));
  EXPECT_EQ(InvoiceFlows::read(old + ".pdf"), "%PDF-new");
}

}  // namespace
}  // namespace tv::app::testsupport
