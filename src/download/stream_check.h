// Checking a download while it arrives: readers follow the part of the output file that is
// complete from its first byte on (ranges finish out of order; the readers only ever read behind
// them, from the page cache) and feed the file's MD5 and the signature's digest, so that when the
// last range lands only the tail is left to hash.
//
// The results are used only when they stand for the file as it is when checked: from the moment
// every byte is written the file is watched, and any later change of its content (or a name that
// now stands for another file) makes the results unusable. Whatever goes wrong here (a read
// error, a wait that runs out, no watch) only means the checks read the whole file as they would
// without it; nothing here ever decides that a file is good.
//
// Threading: Advance is called by the download's driver thread, the rest by the owner's thread.
// The readers are threads of their own; they share their state with this object and with the
// results through shared ownership, so that none of them outlives what it touches.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kv::platform {
class SignatureDigestStream;
}

class CTask;

namespace kv::download {

struct StreamSettings {
  // Reader threads: with 2, one reads each block once and hashes the signature's digest while the
  // other hashes the MD5 of the same block (in parallel to each other and to the transfer); with
  // 1, one thread does all of it.
  int readers = 2;
  // How long Finish waits for the readers to hash what is left once every byte is written.
  std::int64_t finishWaitMs = 120000;
  // Called before each read with its range; returning false fails the read (tests inject faults).
  std::function<bool(std::int64_t offset, std::int64_t length)> beforeRead;
};

// What the readers found for one complete file.
class StreamedChecks {
 public:
  struct Shared;
  explicit StreamedChecks(std::shared_ptr<Shared> shared);
  ~StreamedChecks();

  // The file's MD5 (32 lower-case hexadecimal digits) when the file is still what was hashed,
  // else empty.
  std::string Md5Hex();
  // The signature's digest stream when the file is still what was hashed, else null. Valid while
  // this object lives.
  const kv::platform::SignatureDigestStream* SignatureDigest();

 private:
  std::shared_ptr<Shared> m_shared;
};

class StreamCheck {
 public:
  StreamCheck(std::string path, std::int64_t size, StreamSettings settings);
  ~StreamCheck();
  StreamCheck(const StreamCheck&) = delete;
  StreamCheck& operator=(const StreamCheck&) = delete;

  // Opens the file and starts the readers; false (logged) when that fails, and then nothing is
  // streamed.
  bool Start();
  // The first `prefix` bytes of the file are written and will not change any more. A prefix
  // smaller than an earlier one breaks that promise: the readers' results are then not used.
  void Advance(std::int64_t prefix);
  // For a file whose every byte is written: waits at most the settings' finishWaitMs for the
  // readers to reach its end, less when `cancelled` (asked every 100 ms; may be empty) turns true.
  // The results, or null (logged) when they are not to be used.
  std::shared_ptr<StreamedChecks> Finish(const std::function<bool()>& cancelled);
  // Ends the readers without results (they stop after the read in progress).
  void Stop();

 private:
  std::shared_ptr<StreamedChecks::Shared> m_shared;
};

// The end of the complete prefix of a task list in file order: every task before the returned
// position is complete, and so are the bytes of the first incomplete task before its
// DownloadedPos. Tasks that do not follow each other without a gap end the prefix. Computed
// afresh each time (a few thousand loads at most), so that a prefix that ever shrank is seen.
std::int64_t CompletePrefix(const std::vector<std::unique_ptr<CTask>>& tasks);

}  // namespace kv::download
