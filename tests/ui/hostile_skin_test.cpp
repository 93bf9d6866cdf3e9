// A careless or hostile skin: pictures beyond cairo's limits, nine-grid corners larger than their
// picture, includes that multiply, image paths that are devices or FIFOs, archive entries that lie
// about their size, texts of megabytes. Each case runs in a child process under an address-space
// limit and a time limit, and must end in a refusal or a log line, never in a signal.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>

#include "common/test_support.h"
#include "platform/zip_archive.h"
#include "ui/image.h"
#include "ui/layout_node.h"
#include "ui/markup.h"
#include "ui/resource.h"
#include "ui/text_render.h"

namespace kv::ui {
namespace {

// Four bytes, most significant first, as PNG lengths and header fields are stored.
std::string BigEndian(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// A PNG chunk is the data length, then type and data, then a CRC-32 computed over type and data
// only, not the length.
std::string Chunk(const std::string& type, const std::string& data) {
  const std::string body = type + data;
  const auto crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size()));
  return BigEndian(static_cast<std::uint32_t>(data.size())) + body + BigEndian(crc);
}

// A valid 1-bit grey PNG of `width` x `height` white pixels: a few kilobytes whatever its size.
std::string WhitePng(std::uint32_t width, std::uint32_t height) {
  // Each row is one filter byte plus the pixels packed eight per byte. For example, width 40000
  // gives 1 + 5000 = 5001 bytes, and 8192x8192 gives 1025 bytes times 8192 rows before
  // compression.
  const std::size_t row = 1 + (width + 7) / 8;
  std::string raw(row * height, '\xff');
  for (std::size_t y = 0; y < height; ++y) raw[y * row] = 0;  // filter type "none"
  // compressBound is the worst case. compress2 lowers size to the real length, and the resize
  // trims to it. Rows of 0xFF compress to very little.
  uLongf size = compressBound(raw.size());
  std::string packed(size, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 9);
  packed.resize(size);
  // The IHDR data is width, height, bit depth 1, colour type 0 (greyscale), then compression,
  // filter and interlace all 0.
  return std::string("\x89PNG\r\n\x1a\n", 8) +
         Chunk("IHDR", BigEndian(width) + BigEndian(height) + std::string("\x01\x00\x00\x00\x00", 5)) +
         Chunk("IDAT", packed) + Chunk("IEND", "");
}

// An archive with one entry whose headers claim `claimed` bytes once unpacked.
std::string ArchiveClaiming(const std::string& name, std::uint32_t claimed) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_source_keep(buffer);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  // Static, so the buffer libzip points at (freep 0) is still valid when zip_close writes the
  // archive.
  static const std::string kData(1000, 'a');
  zip_file_add(archive, name.c_str(), zip_source_buffer(archive, kData.data(), kData.size(), 0), 0);
  zip_close(archive);
  std::string bytes;
  zip_stat_t st;
  // Reads back the finished archive. A negative read result is clamped to 0, leaving an empty
  // string.
  if (zip_source_stat(buffer, &st) == 0 && zip_source_open(buffer) == 0) {
    bytes.resize(st.size);
    bytes.resize(static_cast<std::size_t>(std::max<zip_int64_t>(0, zip_source_read(buffer, bytes.data(), st.size))));
    zip_source_close(buffer);
  }
  zip_source_free(buffer);
  zip_error_fini(&error);
  // The uncompressed size sits at offset 22 of the local header and 24 of the central one.
  const std::string le = {static_cast<char>(claimed), static_cast<char>(claimed >> 8), static_cast<char>(claimed >> 16),
                          static_cast<char>(claimed >> 24)};
  // With a single entry, the first local and first central signatures both belong to it. If either
  // is missing, the result is empty.
  const std::size_t local = bytes.find("PK\x03\x04");
  const std::size_t central = bytes.find("PK\x01\x02");
  if (local == std::string::npos || central == std::string::npos) return {};
  // Both headers are patched so they agree on the false size. The real entry still holds 1000
  // bytes, so claiming 10 makes it hold more than stated.
  bytes.replace(local + 22, 4, le);
  bytes.replace(central + 24, 4, le);
  return bytes;
}

// Runs `body` in a child process with at most `headroom` more bytes of address space than now and
// a 30-second alarm. "" when the child exits 0; otherwise how it ended (and what it said).
std::string RunLimited(const std::function<std::string()>& body, long long headroom = 512LL << 20) {
  // The temporary file is inherited across fork, so whatever the child writes can be read back by
  // the parent.
  std::FILE* out = std::tmpfile();
  // Flushing every stdio buffer first keeps output that is still pending from being written twice,
  // once by each process.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // The first field of statm is the current size in pages. If it cannot be read, pages stays 0
    // and the limit is just the headroom (512 MiB by default).
    long pages = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
      std::fclose(statm);
    }
    const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + headroom;
    const rlimit rl{limit, limit};
    // With an address-space limit, an allocation too large fails inside the body instead of
    // exhausting the machine. The alarm's SIGALRM ends a child that loops, and the parent reports
    // it as a signal.
    setrlimit(RLIMIT_AS, &rl);
    alarm(30);
    std::string failure;
    try {
      failure = body();
    } catch (const std::exception& e) {
      // Turns an escaping exception, such as a failed allocation, into failure text instead of a
      // crash.
      failure = std::string("exception: ") + e.what();  // in the installer: std::terminate
    }
    std::fputs(failure.c_str(), out);
    std::fflush(out);
    // _exit skips exit handlers and gtest's own shutdown in the child, so only the exit code and
    // the file report the result.
    _exit(failure.empty() ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  std::string said;
  std::rewind(out);
  char buf[512];
  while (std::fgets(buf, sizeof(buf), out) != nullptr) said += buf;
  std::fclose(out);
  // A signal is reported first. A nonzero exit then reports what the child wrote.
  if (WIFSIGNALED(status)) return std::string("killed by signal ") + strsignal(WTERMSIG(status));
  if (WEXITSTATUS(status) != 0) return "failed: " + said;
  return {};
}

// "" when a captured log line mentions `text`.
std::string Logged(const test::LogCapture& log, const std::string& text) {
  return log.Mentions(text) ? std::string() : "no log line mentions \"" + text + "\"";
}

class HostileSkinTest : public ::testing::Test {
 protected:
  // Every case reads from this temporary folder through the provider installed at the end. The
  // fixture also writes PNGs that exceed cairo's limits, a self-including layout, and an include
  // of two billion copies.
  void SetUp() override {
    ASSERT_FALSE(m_dir.path().empty());
    Write("wide.png", WhitePng(40000, 1));
    Write("tall.png", WhitePng(1, 40000));
    Write("vast.png", WhitePng(8192, 8192));
    Write("small.png", WhitePng(4, 4));
    Write("leaf.xml", "<Control name=\"leaf\"/>");
    Write("self.xml", "<Window><Control/><Include source=\"self.xml\" count=\"3\"/></Window>");
    Write("billions.xml", "<Window><Include source=\"leaf.xml\" count=\"2000000000\"/></Window>");
    // A FIFO has no writer, so reading it could block. The cases expect the path to be refused as
    // "not a regular file".
    ASSERT_EQ(0, mkfifo((m_dir.path() + "/pipe.png").c_str(), 0600));
    // A sparse file far above the bound for image files.
    ASSERT_EQ(0, truncate(Write("huge.png", "").c_str(), 1LL << 30));
    SetResourceProvider(std::make_shared<FolderResourceProvider>(m_dir.path()));
  }
  // Clears the global provider so later tests do not read from the deleted folder.
  void TearDown() override { SetResourceProvider(nullptr); }
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = m_dir.path() + "/" + name;
    // The temporary stream is closed at the end of the statement, so the bytes are on disk before
    // the path is used.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  test::TempDir m_dir{"kv-hostile-skin"};
};

TEST_F(HostileSkinTest, EveryCaseEndsInARefusalOrALogLineNeverASignal) {
  const std::string dir = m_dir.path();
  // Builds a case body that runs in the child with a fresh cache and log capture. It passes only
  // if Get returns null and a log line gives the expected reason.
  auto refusedImage = [](const std::string& name, const std::string& why) {
    return [name, why]() -> std::string {
      test::LogCapture log;
      ImageCache cache;
      if (cache.Get(name) != nullptr) return name + " was loaded";
      return Logged(log, why);
    };
  };
  struct Case {
    const char* name;
    std::function<std::string()> body;
  } cases[] = {
      {"picture wider than cairo allows", refusedImage("wide.png", "40000x1 pixels refused")},
      {"picture taller than cairo allows", refusedImage("tall.png", "1x40000 pixels refused")},
      {"picture of 64 Mpx", refusedImage("vast.png", "8192x8192 pixels refused")},
      {"image path to a device", refusedImage("/dev/zero", "not a regular file")},
      {"image path to a FIFO", refusedImage(dir + "/pipe.png", "not a regular file")},
      {"skin entry that is a FIFO", refusedImage("pipe.png", "not a regular file")},
      {"image file of a gigabyte", refusedImage(dir + "/huge.png", "larger than")},
      {"nine-grid corners larger than picture and destination",
       [] {
         // Decodes a real 4x4 white picture directly, so the drawing code is exercised without the
         // cache.
         auto image = DecodeImage(WhitePng(4, 4), false, 0);
         if (!image) return std::string("the 4x4 picture did not decode");
         // A new cairo image surface starts fully zeroed. A pixel that stays 0 was never drawn.
         cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 40, 40);
         cairo_t* cr = cairo_create(target);
         // The specs give corners larger than the picture, negative and huge corners, a huge
         // destination, and a source beyond the picture's edges.
         for (const char* spec : {"file='small.png' corner='100,100,100,100'", "file='small.png' corner='3,3,3,3'",
                                  "file='small.png' corner='-5,2000000000,7,-1' dest='0,0,2000000000,2000000000'",
                                  "file='small.png' source='2,2,9999,9999' corner='1,1,1,1' dest='-9,-9,5,5'"}) {
           ImageSpec s;
           ParseImageSpec(spec, s);
           DrawImage(cr, *image, {2, 2, 7, 7}, s);  // a 5x5 control, smaller than two corners of 3
         }
         cairo_destroy(cr);
         cairo_surface_flush(target);
         // The clamped corners still cover the whole control with the white picture.
         const auto* px = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(target));
         // The stride is in bytes. Dividing by 4 gives pixels per row of ARGB32.
         const int stride = cairo_image_surface_get_stride(target) / 4;
         std::string failure;
         // Pixel (4,4) lies inside the control {2,2,7,7} and must be opaque white. Pixel (20,20)
         // lies outside it and must stay 0.
         if (px[4 * stride + 4] != 0xFFFFFFFFu) failure = "the control's centre was not drawn";
         if (px[20 * stride + 20] != 0) failure = "drawn outside the control";
         cairo_surface_destroy(target);
         return failure;
       }},
      {"self-include with a count",
       [] {
         test::LogCapture log;
         LayoutNode root;
         std::string error;
         // ReadResource goes through the folder provider installed in SetUp.
         if (!ParseLayoutFile("self.xml", ReadResource, root, error)) return "not parsed: " + error;
         // Besides the expanded copies, the root also keeps its own Control, hence the one extra
         // child allowed.
         if (root.children.size() > static_cast<std::size_t>(kMaxIncludedNodes) + 1) return std::string("not bounded");
         return Logged(log, "included controls per layout");
       }},
      {"include count of two billion",
       [] {
         test::LogCapture log;
         LayoutNode root;
         std::string error;
         if (!ParseLayoutFile("billions.xml", ReadResource, root, error)) return "not parsed: " + error;
         // The two-billion count must be cut to exactly kMaxIncludedNodes copies. The expected log
         // line gives that number as 10000.
         if (root.children.size() != static_cast<std::size_t>(kMaxIncludedNodes)) {
           return "kept " + std::to_string(root.children.size()) + " copies";
         }
         return Logged(log, "cut to 10000 of 2000000000 copies");
       }},
      {"archive entry claiming 4 GiB",
       [] {
         test::LogCapture log;
         // 0xFFFFFF00 is 4294967040, the number the expected log line repeats.
         const std::string bytes = ArchiveClaiming("skin/bomb.png", 0xFFFFFF00u);
         ZipResourceProvider zip;
         if (!zip.Open(bytes.data(), bytes.size())) return std::string("the archive did not open");
         // A sentinel: a refused read must return false and leave out unchanged.
         std::string out = "kept";
         if (zip.Read("skin/bomb.png", out) || out != "kept") return std::string("the entry was read");
         return Logged(log, "claims 4294967040 bytes");
       }},
      {"archive entry with more data than it claims",
       [] {
         test::LogCapture log;
         // The headers claim 10 bytes, but the entry really holds 1000.
         const std::string bytes = ArchiveClaiming("skin/short.png", 10);
         ZipResourceProvider zip;
         if (!zip.Open(bytes.data(), bytes.size())) return std::string("the archive did not open");
         std::string out;
         if (zip.Read("skin/short.png", out)) return std::string("the entry was read");
         return Logged(log, "refused: damaged");
       }},
      {"text of 64 MiB with a hundred thousand links",
       [] {
         test::LogCapture log;
         std::string text;
         // Each pass adds one link and several bold and italic runs. Then 64 MiB of plain text
         // follow, so every markup limit is exceeded.
         for (int i = 0; i < 100000; ++i) text += "{a t}link{/a} {b}x{/b}{i}y{/i} ";
         text.append(64u << 20, 'x');
         const MarkupText m = ParseMarkup(text);
         if (m.plain.size() > kMaxTextBytes || m.links.size() > kMaxMarkupLinks || m.runs.size() > kMaxMarkupRuns) {
           return std::string("not cut");
         }
         TextStyle style;
         style.markup = true;
         // Word breaking at width 300 forces layout of the cut text. Its height must come out
         // positive.
         style.format = DT_WORDBREAK;
         if (MeasureText(300, text, style).cy <= 0) return std::string("nothing laid out");
         std::string failure = Logged(log, "bytes cut to");
         // Both cuts must be logged: the text bytes and the link count, which the log gives as
         // 256.
         if (failure.empty()) failure = Logged(log, "text links cut at 256");
         return failure;
       }},
  };
  for (const Case& c : cases) {
    // Each case runs in its own limited child. An empty string means it ended cleanly, and the
    // case name labels any failure.
    EXPECT_EQ("", RunLimited(c.body)) << c.name;
  }
}

}  // namespace
}  // namespace kv::ui
