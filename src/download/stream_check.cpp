#include "download/stream_check.h"

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "download/download_task.h"
#include "platform/signature.h"
#include "platform/watched_file.h"
#include "util/log.h"
#include "util/md5.h"

namespace kv::download {
namespace {

constexpr std::int64_t kBlock = 1048576;

}  // namespace

// Everything the readers, the owner and the results share. The digests are touched by their
// reader alone until it reports done (under the mutex); after that only by the owner's thread.
struct StreamedChecks::Shared {
  Shared(std::string p, std::int64_t s, StreamSettings st)
      : path(std::move(p)), size(s), settings(std::move(st)), signature(static_cast<std::uint64_t>(s)) {}
  ~Shared() { EVP_MD_CTX_free(md5); }

  const std::string path;
  const std::int64_t size;
  const StreamSettings settings;
  kv::platform::WatchedFile file;
  EVP_MD_CTX* md5 = nullptr;
  kv::platform::SignatureDigestStream signature;
  std::string md5Hex;

  std::mutex mutex;
  std::condition_variable cv;
  std::int64_t prefix = 0;   // bytes written for good
  bool stop = false;
  bool failed = false;       // a reader gave up; the results are not to be used
  int running = 0;           // readers that have not reported done
  bool watching = false;
  std::string failure;       // why, for the log (the first reason only)
  std::atomic<std::int64_t> md5Hashed{0};  // for the log: how far the MD5 got

  // The ring of blocks shared by the two readers: block k sits in slot k % kSlots.
  struct Slot {
    std::vector<unsigned char> data;
    std::int64_t pos = 0;
    std::size_t n = 0;
  };
  static constexpr std::int64_t kSlots = 4;
  std::vector<Slot> slots;
  std::int64_t published = 0;  // blocks read into their slots
  std::int64_t released = 0;   // blocks the MD5 thread is done with

  bool Read(void* data, std::size_t n, std::int64_t offset) const {
    if (settings.beforeRead && !settings.beforeRead(offset, static_cast<std::int64_t>(n))) return false;
    return file.ReadAt(data, n, offset);
  }
  // Waits until more than `have` bytes are written or the readers are to stop; the prefix, or -1.
  std::int64_t WaitBeyond(std::int64_t have) {
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait(lock, [&] { return stop || failed || prefix > have; });
    return stop || failed ? -1 : prefix;
  }
  void Fail(const std::string& why) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (!failed) failure = why;
      failed = true;
      --running;
    }
    cv.notify_all();
  }
  void Done() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      --running;
    }
    cv.notify_all();
  }

  // Decides the signature's layout as soon as the written prefix allows; false when told to stop.
  bool PlanSignature() {
    std::int64_t have = 0;
    for (;;) {
      const std::int64_t prefix = WaitBeyond(have);
      if (prefix < 0) return false;
      const auto read = [this](std::uint64_t off, void* dst, std::size_t n) {
        return Read(dst, n, static_cast<std::int64_t>(off));
      };
      if (signature.Plan(read, static_cast<std::uint64_t>(prefix))) return true;
      have = prefix;
    }
  }

  // With one reader thread: it reads each block once and hashes the MD5 over the whole file and
  // the signature's digest up to its end.
  void RunAlone() {
    if (!PlanSignature()) return Fail("stopped");
    std::vector<unsigned char> block(static_cast<std::size_t>(kBlock));
    for (std::int64_t pos = 0; pos < size;) {
      const std::int64_t prefix = WaitBeyond(pos);
      if (prefix < 0) return Fail("stopped");
      const auto n = static_cast<std::size_t>(std::min(prefix - pos, kBlock));
      if (!Read(block.data(), n, pos)) return Fail("the file cannot be read at " + std::to_string(pos));
      if (EVP_DigestUpdate(md5, block.data(), n) != 1) return Fail("the MD5 failed");
      md5Hashed.store(pos + static_cast<std::int64_t>(n), std::memory_order_relaxed);
      if (static_cast<std::uint64_t>(pos) < signature.End() && !signature.Update(block.data(), n))
        return Fail("the signature digest failed");
      pos += static_cast<std::int64_t>(n);
    }
    FinishMd5();
  }

  // With two reader threads each block is still read only once, and the MD5, the longest job,
  // has a thread to itself: the other thread reads each block into a slot of a small ring and
  // hashes the signature's digest over it while the MD5 thread hashes the same slot. A slot is
  // refilled only after the MD5 thread released it.
  void RunBlockReader() {
    if (!PlanSignature()) return Fail("stopped");
    for (std::int64_t pos = 0, k = 0; pos < size; ++k) {
      const std::int64_t prefix = WaitBeyond(pos);
      if (prefix < 0) return Fail("stopped");
      {
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [&] { return stop || failed || k - released < kSlots; });
        if (stop || failed) {
          lock.unlock();
          return Fail("stopped");
        }
      }
      Slot& slot = slots[static_cast<std::size_t>(k % kSlots)];
      slot.pos = pos;
      slot.n = static_cast<std::size_t>(std::min(prefix - pos, kBlock));
      if (!Read(slot.data.data(), slot.n, pos)) return Fail("the file cannot be read at " + std::to_string(pos));
      {
        std::lock_guard<std::mutex> lock(mutex);
        published = k + 1;
      }
      cv.notify_all();
      if (static_cast<std::uint64_t>(pos) < signature.End() && !signature.Update(slot.data.data(), slot.n))
        return Fail("the signature digest failed");
      pos += static_cast<std::int64_t>(slot.n);
    }
    Done();
  }

  void RunMd5() {
    for (std::int64_t pos = 0, k = 0; pos < size; ++k) {
      {
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [&] { return stop || failed || published > k; });
        if (stop || failed) {
          lock.unlock();
          return Fail("stopped");
        }
      }
      const Slot& slot = slots[static_cast<std::size_t>(k % kSlots)];
      if (EVP_DigestUpdate(md5, slot.data.data(), slot.n) != 1) return Fail("the MD5 failed");
      pos += static_cast<std::int64_t>(slot.n);
      md5Hashed.store(pos, std::memory_order_relaxed);
      {
        std::lock_guard<std::mutex> lock(mutex);
        released = k + 1;
      }
      cv.notify_all();
    }
    FinishMd5();
  }

  void FinishMd5() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(md5, digest, &len) != 1) return Fail("the MD5 failed");
    md5Hex = FuntionImpl::DigestHex(digest, len);
    Done();
  }

  bool Usable() {
    if (!file.UnchangedSinceWatch()) {
      LOG(INFO) << " " << path << " changed after it was checked while downloading: it is read again";
      return false;
    }
    return true;
  }
};

StreamedChecks::StreamedChecks(std::shared_ptr<Shared> shared) : m_shared(std::move(shared)) {}
StreamedChecks::~StreamedChecks() = default;

std::string StreamedChecks::Md5Hex() { return m_shared->Usable() ? m_shared->md5Hex : std::string(); }

const kv::platform::SignatureDigestStream* StreamedChecks::SignatureDigest() {
  return m_shared->Usable() ? &m_shared->signature : nullptr;
}

StreamCheck::StreamCheck(std::string path, std::int64_t size, StreamSettings settings)
    : m_shared(std::make_shared<StreamedChecks::Shared>(std::move(path), size, std::move(settings))) {}

StreamCheck::~StreamCheck() { Stop(); }

bool StreamCheck::Start() {
  StreamedChecks::Shared& s = *m_shared;
  const auto refuse = [&s](const char* why) {
    LOG(INFO) << " " << s.path << " cannot be checked while downloading: " << why;
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      s.failed = true;
      s.stop = true;
    }
    s.cv.notify_all();
    return false;
  };
  if (s.size <= 0 || !s.file.Open(s.path)) return refuse("not opened");
  s.md5 = EVP_MD_CTX_new();
  if (s.md5 == nullptr || EVP_DigestInit_ex(s.md5, EVP_md5(), nullptr) != 1) return refuse("no digest");
  const bool split = s.settings.readers >= 2;
  // The readers own a share of the state: a reader still inside a read when its owner is gone
  // finds the state alive, sees the stop and ends.
  try {
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      s.running = split ? 2 : 1;
    }
    if (split) {
      s.slots.resize(static_cast<std::size_t>(StreamedChecks::Shared::kSlots));
      for (auto& slot : s.slots) slot.data.resize(static_cast<std::size_t>(kBlock));
      std::thread([shared = m_shared] { shared->RunBlockReader(); }).detach();
      std::thread([shared = m_shared] { shared->RunMd5(); }).detach();
    } else {
      std::thread([shared = m_shared] { shared->RunAlone(); }).detach();
    }
  } catch (const std::system_error&) {
    // A reader that did start sees the stop and ends.
    return refuse("no thread");
  }
  return true;
}

void StreamCheck::Advance(std::int64_t prefix) {
  StreamedChecks::Shared& s = *m_shared;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (prefix < s.prefix && !s.failed) {
      // Bytes the readers may have hashed are being written again.
      s.failure = "the complete part of the file shrank";
      s.failed = true;
    }
    if (prefix <= s.prefix || s.failed) {
      if (s.failed) s.cv.notify_all();
      return;
    }
    s.prefix = std::min(prefix, s.size);
    // Every byte is written: from here on nothing of ours changes the file, so any change seen
    // from now on is one the readers may have missed.
    if (s.prefix == s.size && !s.watching && s.file.IsOpen()) {
      LOG(INFO) << " " << s.path << " complete, " << s.md5Hashed.load(std::memory_order_relaxed)
                << " bytes of it checked so far";
      s.watching = true;
      if (!s.file.StartChangeWatch()) {
        if (!s.failed) s.failure = "the file cannot be watched";
        s.failed = true;
      }
    }
  }
  s.cv.notify_all();
}

std::shared_ptr<StreamedChecks> StreamCheck::Finish(const std::function<bool()>& cancelled) {
  StreamedChecks::Shared& s = *m_shared;
  Advance(s.size);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(s.settings.finishWaitMs);
  std::unique_lock<std::mutex> lock(s.mutex);
  bool ended = false;
  bool givenUp = false;
  while (!(ended = s.running == 0 || s.failed || s.stop)) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    s.cv.wait_for(lock, std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::milliseconds(100)));
    if (cancelled && !(s.running == 0 || s.failed || s.stop)) {
      lock.unlock();
      givenUp = cancelled();
      lock.lock();
      if (givenUp) break;
    }
  }
  if (!ended || s.failed || s.stop || !s.watching) {
    const std::string why = givenUp ? "given up by its owner"
                            : !ended ? "the readers did not finish in time"
                            : s.failure.empty() ? "stopped" : s.failure;
    s.stop = true;
    lock.unlock();
    s.cv.notify_all();
    LOG(INFO) << " " << s.path << " was not checked while downloading (" << why << "): it is read again";
    return nullptr;
  }
  lock.unlock();
  return std::make_shared<StreamedChecks>(m_shared);
}

void StreamCheck::Stop() {
  StreamedChecks::Shared& s = *m_shared;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.stop = true;
  }
  s.cv.notify_all();
}

std::int64_t CompletePrefix(const std::vector<std::unique_ptr<CTask>>& tasks) {
  std::int64_t end = 0;
  for (const auto& base : tasks) {
    const auto* task = static_cast<const CDownloadTask*>(base.get());
    if (task->StartPos != end) return end;
    if (!task->isComplete()) return std::max(end, std::min(task->DownloadedPos.load(std::memory_order_acquire), task->rangeEnd()));
    end = task->rangeEnd();
  }
  return end;
}

}  // namespace kv::download
