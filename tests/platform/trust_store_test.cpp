// The system trust store is found on the layouts of the common distributions, including the links
// they use between their folders.
#include "platform/trust_store.h"

#include "common/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>

namespace {

namespace fs = std::filesystem;

// One distribution's folder layout, used both to build a fake root and as the expected answer.
struct Layout {
  // Used as the test name and by PrintTo.
  const char* name;
  // Files with a certificate in them, and links (link -> target, relative like the distributions').
  std::vector<const char*> files;
  // Each target is relative to the link's own folder, so it resolves inside the temporary root
  // just as it does under /.
  std::vector<std::pair<const char*, const char*>> links;
  // Both expected paths are relative to the root, and an empty string means nothing should be
  // found.
  const char* expectedBundle;
  const char* expectedDir;
};

// Makes gtest print the layout's name instead of a byte dump of the struct.
void PrintTo(const Layout& layout, std::ostream* os) { *os << layout.name; }

// Creates the missing parent folders first, then writes a short certificate-shaped text so the
// file is not empty.
void WriteFile(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "-----BEGIN CERTIFICATE-----\n...\n-----END CERTIFICATE-----\n";
}

// Runs one test body for each layout listed in INSTANTIATE_TEST_SUITE_P.
class TrustStoreLayoutTest : public ::testing::TestWithParam<Layout> {};

TEST_P(TrustStoreLayoutTest, FindsTheDistributionsStore) {
  const Layout& layout = GetParam();
  // Each run gets a fresh root, so one layout's files and links never mix with another's.
  kv::test::TempDir root("trust-store");
  ASSERT_FALSE(root.path().empty());
  // The layout path is appended as text, so a path that starts with / still lands inside the root.
  for (const char* file : layout.files) WriteFile(root.path() + file);
  for (const auto& [link, target] : layout.links) {
    fs::create_directories(fs::path(root.path() + link).parent_path());
    // A link is created as given, with no existence check, so its target may be relative or point
    // outside the root.
    fs::create_symlink(target, root.path() + link);
  }
  // The search treats root.path() as the filesystem root, so the result paths carry it as a
  // prefix.
  const kv::platform::SystemTrustStore store = kv::platform::FindSystemTrustStore(root.path());
  // An expected value of "" compares against an empty result, not against the bare root.
  EXPECT_EQ(store.bundleFile, layout.expectedBundle[0] ? root.path() + layout.expectedBundle : "");
  EXPECT_EQ(store.certDir, layout.expectedDir[0] ? root.path() + layout.expectedDir : "");
}

// On Fedora the bundle is reported by its link path under /etc/pki/tls/certs, while the folder is
// the directory-hash one. The empty_bundle_skipped case links the Debian bundle name to /dev/null
// and expects /etc/ssl/cert.pem instead.
INSTANTIATE_TEST_SUITE_P(
    Distributions, TrustStoreLayoutTest,
    ::testing::Values(
        Layout{"debian",
               {"/etc/ssl/certs/ca-certificates.crt", "/usr/share/ca-certificates/mozilla/Root.crt"},
               {{"/etc/ssl/certs/0123abcd.0", "../../../usr/share/ca-certificates/mozilla/Root.crt"}},
               "/etc/ssl/certs/ca-certificates.crt",
               "/etc/ssl/certs"},
        // Fedora and RHEL: the bundle is a link into the extracted store, /etc/ssl/certs a link to
        // the folder without hash names.
        Layout{"fedora",
               {"/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
                "/etc/pki/ca-trust/extracted/pem/directory-hash/0123abcd.0"},
               {{"/etc/pki/tls/certs/ca-bundle.crt", "../../ca-trust/extracted/pem/tls-ca-bundle.pem"},
                {"/etc/ssl/certs", "../pki/tls/certs"}},
               "/etc/pki/tls/certs/ca-bundle.crt",
               "/etc/pki/ca-trust/extracted/pem/directory-hash"},
        Layout{"opensuse",
               {"/var/lib/ca-certificates/ca-bundle.pem", "/var/lib/ca-certificates/pem/0123abcd.0"},
               {{"/etc/ssl/ca-bundle.pem", "../../var/lib/ca-certificates/ca-bundle.pem"},
                {"/etc/ssl/certs", "../../var/lib/ca-certificates/pem"}},
               "/etc/ssl/ca-bundle.pem",
               "/etc/ssl/certs"},
        Layout{"arch",
               {"/etc/ca-certificates/extracted/tls-ca-bundle.pem", "/etc/ssl/certs/0123abcd.0"},
               {{"/etc/ssl/certs/ca-certificates.crt", "../../ca-certificates/extracted/tls-ca-bundle.pem"}},
               "/etc/ssl/certs/ca-certificates.crt",
               "/etc/ssl/certs"},
        // An empty bundle (a package half-installed) is passed over for the next candidate.
        Layout{"empty_bundle_skipped",
               {"/etc/ssl/cert.pem"},
               {{"/etc/ssl/certs/ca-certificates.crt", "/dev/null"}},
               "/etc/ssl/cert.pem",
               "/etc/ssl/certs"},
        Layout{"nothing", {}, {}, "", ""}),
    [](const ::testing::TestParamInfo<Layout>& info) { return std::string(info.param.name); });

// DescribeTrustStore lists the bundle and then the folder, leaves out an empty part, and says
// "none found" when both are empty.
TEST(TrustStoreTest, DescribesWhatWasFound) {
  EXPECT_EQ(kv::platform::DescribeTrustStore({}), "none found");
  // The braces fill bundleFile and then certDir, in that order.
  EXPECT_EQ(kv::platform::DescribeTrustStore({"/b.pem", "/d"}), "bundle /b.pem, folder /d");
  EXPECT_EQ(kv::platform::DescribeTrustStore({"", "/d"}), "folder /d");
}

}  // namespace
