/*
 * Keeps a download's list of byte ranges and its task-info file. A list is either built fresh from
 * a probed size, after a free-space check, or loaded from the saved XML. A loaded list is kept
 * only when a new probe finds the same size and version and the ranges tile the file exactly.
 * Workers take ranges from a waiting queue into a taken list, and failed ranges go back to the
 * queue once their retry time comes. m_allTasks owns every range and the two lists only point into
 * it; saves stay blocked until a list is checked or built, and fence stops them for good.
 */
#include "download/task_manager.h"

#include <tinyxml2.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <thread>

#include <curl/curl.h>

#include "platform/atomic_file.h"
#include "util/log.h"

namespace fs = std::filesystem;

// Takes the oldest waiting range, marks it in flight and keeps it in the taken list; null when
// nothing waits.
CTask* CTaskManager::getTask() {
  if (m_waitingTasks.empty()) return nullptr;
  CTask* task = m_waitingTasks.front();
  m_waitingTasks.pop_front();
  task->TaskStatus = CTask::kTaken;
  m_takenTasks.push_back(task);
  return task;
}

void CTaskManager::addWaitingTask(CTask* task) { m_waitingTasks.push_back(task); }
void CTaskManager::addTakenTask(CTask* task) { m_takenTasks.push_back(task); }

CDownloadTaskManager::CDownloadTaskManager(const char* url, const char* localPath, const char* taskInfoPath,
                                           const kv::download::EngineSettings* settings)
    : m_url(url ? url : ""),
      m_localPath(localPath ? localPath : ""),
      m_taskInfoPath(taskInfoPath ? taskInfoPath : ""),
      m_settings(settings) {
  // A given settings object is held by pointer, not copied, so it must outlive the manager;
  // without one the manager points at its own defaults.
  if (!m_settings) {
    m_ownSettings = kv::download::DefaultEngineSettings();
    m_settings = &m_ownSettings;
  }
}

CDownloadTaskManager::~CDownloadTaskManager() = default;

// Takes the probe's validator into a local that is then dropped, so m_probedValidator is left as
// it was.
std::int64_t CDownloadTaskManager::getContentLength(int& code, std::string& cdnStatus) {
  std::string validator;
  return getContentLength(code, cdnStatus, validator);
}

// Up to five probes, with the settings' pause after each failure. Each attempt appends "Success"
// or "error:<code>" to results. The last size is returned, so zero or less means every attempt
// failed.
std::int64_t CDownloadTaskManager::probeWithRetries(int& code, std::string& cdnStatus,
                                                   std::vector<std::string>& results) {
  std::int64_t size = 0;
  for (int attempt = 0; attempt < 5; ++attempt) {
    size = getContentLength(code, cdnStatus, m_probedValidator);
    if (size > 0) {
      results.push_back("Success");
      break;
    }
    results.push_back("error:" + std::to_string(code));
    // A redirect loop or a refused scheme gives the same answer every time: not asked again.
    if (code == CURLE_TOO_MANY_REDIRECTS || code == CURLE_UNSUPPORTED_PROTOCOL) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(m_settings->probeRetryDelayMs));
  }
  return size;
}

int CDownloadTaskManager::generateDownloadTask(const std::string& reportTag) {
  std::vector<std::string> results;
  int code = 0;
  std::string cdnStatus;
  const std::int64_t size = probeWithRetries(code, cdnStatus, results);
  while (results.size() < 5) results.push_back("Null");
  std::string joined = results[0] + "/" + results[1] + "/" + results[2] + "/" + results[3] + "/" + results[4];
  // The event is sent only when a tag is given; the log line is written either way.
  if (!reportTag.empty()) kv::download::EventSink().AddUserLog("Other", "Download", joined);
  LOG(INFO) << " GetSize: " << reportTag << ", " << joined;
  if (size <= 0) {
    LOG(INFO) << " [Error]: " << "Get ContentLength Fail, tried 5 times";
    // A probe code of 47 maps to the redirect error, and any other failure to size-not-found.
    return code == 47 ? ERROR_CODE_TOO_MANY_REDIRECTS : ERROR_CODE_SIZE_NOT_FOUND;
  }

  // The task list grows with the size a server announces, and the output is reserved at that size
  // right after: refuse a size that would leave less than the margin free for the rest of the
  // system (a server could otherwise claim the size of the free space and fill the disk).
  std::error_code ec;
  fs::path local(m_localPath);
  // A bare file name is checked in the current folder.
  fs::path dir = local.has_parent_path() ? local.parent_path() : fs::path(".");
  std::int64_t free = 0;
  bool known = false;
  if (m_settings->availableBytes) {
    known = m_settings->availableBytes(dir.string(), free);
  } else {
    const fs::space_info space = fs::space(dir, ec);
    known = !ec;
    free = static_cast<std::int64_t>(space.available);
  }
  // Bytes of an existing output file count as free, since the reservation reuses them. An error
  // while reading that size leaves ec set, and the check is then skipped like an unknown free
  // space.
  std::int64_t existing = 0;
  if (known && fs::exists(local, ec)) existing = static_cast<std::int64_t>(fs::file_size(local, ec));
  if (known && !ec) {
    const std::int64_t available = free + existing;
    const std::int64_t margin = std::max<std::int64_t>(0, m_settings->freeSpaceMarginBytes);
    // Example: 1000 MiB free, no old file and an 800 MiB package leave 200 MiB, below the 256 MiB
    // margin, so the download is refused.
    if (size > available || available - size < margin) {
      LOG(INFO) << " [Error]: not enough disk space for " << size << " bytes in " << dir.string() << " ("
                << free << " available, " << margin << " kept free)";
      return ERROR_CODE_FILE_NOT_OPENED;
    }
  }

  buildTasks(size, cdnStatus);
  // A fresh list may be saved at once.
  m_tasksAreNew = true;
  m_saveBlocked = false;
  return ERROR_CODE_SUCCESS;
}

// Splits the size into kTaskSize ranges and folds the remainder into the last one. For a size of
// 2.5 times kTaskSize, two ranges are made: [0, kTaskSize-1] and [kTaskSize, size]. A size below
// kTaskSize gives the single range [0, size].
void CDownloadTaskManager::buildTasks(std::int64_t size, const std::string& cdnStatus) {
  clearTasks();
  ContentLength = size;
  // The new list belongs to the version just probed.
  m_validator = m_probedValidator;
  m_lastModified = m_probedLastModified;
  std::int64_t count = std::max<std::int64_t>(1, size / kTaskSize);
  TasksCount = static_cast<int>(count);
  for (std::int64_t k = 1; k <= count; ++k) {
    auto* task = new CDownloadTask;
    task->TaskStatus = CTask::kWaiting;
    task->TaskId = static_cast<int>(k);
    task->StartPos = (k - 1) * kTaskSize;
    task->EndPos = k == count ? size : k * kTaskSize - 1;
    task->DownloadedPos = task->StartPos;
    task->RemotePath = m_url;
    task->LocalPath = m_localPath;
    task->ContentLength = size;
    task->RequestTimes = 0;
    task->CdnStatus = cdnStatus;
    addTask(task);
  }
}

namespace {

// The ETag part of a stored validator (which is the ETag, else the Last-Modified).
std::string EtagOf(const std::string& validator) {
  // ETags start with a quote or "W/"; anything else stored here is a Last-Modified value, so it
  // yields no ETag.
  return validator.rfind("\"", 0) == 0 || validator.rfind("W/", 0) == 0 ? validator : std::string();
}

}  // namespace

kv::download::RemoteVersion CDownloadTaskManager::version() const {
  const std::string etag = EtagOf(m_validator);
  // When neither a Last-Modified nor an ETag is held, the validator itself stands as the
  // Last-Modified.
  return {ContentLength, etag, m_lastModified.empty() && etag.empty() ? m_validator : m_lastModified};
}

kv::download::RemoteVersion CDownloadTaskManager::probedVersion(std::int64_t size) const {
  return {size, EtagOf(m_probedValidator), m_probedLastModified};
}

// Returns 0 when the probe failed, 1 when the version is unchanged, 3 when it changed but starting
// over is not allowed, and 2 after the list was rebuilt for the new version.
int CDownloadTaskManager::reprobeForChange(kv::download::RemoteVersion& found, bool mayStartOver) {
  int code = 0;
  std::string cdnStatus;
  const std::int64_t size = getContentLength(code, cdnStatus, m_probedValidator);
  found = probedVersion(size);
  if (size <= 0) return 0;
  if (kv::download::SameRemoteVersion(found, version())) return 1;
  if (!mayStartOver) return 3;
  LOG(INFO) << " remote file changed during the download: " << size << " bytes, ETag " << found.etag
            << ", Last-Modified " << found.lastModified << " (was " << ContentLength << ", " << version().etag << ", "
            << version().lastModified << "): started over, no byte of the old version kept";
  // The time already spent carries over to the rebuilt list.
  const std::int64_t time = DownloadTime;
  buildTasks(size, cdnStatus);
  DownloadTime = time;
  m_tasksAreNew = true;
  return 2;
}

// Waiting ranges that are already complete move to the taken list as finished. Taken ranges are
// marked finished too, unless a worker still holds them.
void CDownloadTaskManager::finishCompleteTasks() {
  for (auto it = m_waitingTasks.begin(); it != m_waitingTasks.end();) {
    auto* task = static_cast<CDownloadTask*>(*it);
    if (task->isComplete()) {
      task->TaskStatus = CTask::kFinished;
      m_takenTasks.push_back(task);
      it = m_waitingTasks.erase(it);
    } else {
      ++it;
    }
  }
  for (CTask* base : m_takenTasks) {
    auto* task = static_cast<CDownloadTask*>(base);
    if (task->TaskStatus != CTask::kTaken && task->isComplete()) task->TaskStatus = CTask::kFinished;
  }
}

int CDownloadTaskManager::loadDownloadTask(const std::string& reportTag) {
  m_tasksAreNew = false;
  // Saves stay blocked until the loaded list is checked, so a list that failed its checks never
  // overwrites the file.
  m_saveBlocked = true;
  if (isTaskFileExist()) {
    parseTaskFile();
    int check = checkTasks();
    if (check == 1) {
      LOG(INFO) << " Load tasks from file success!";
      m_saveBlocked = false;
      return ERROR_CODE_SUCCESS;
    }
    // The probe failed: the saves stay blocked, so the file survives this run.
    if (check == 4) {
      // The saved list may well be right: it stays on disk for a run that reaches the server.
      LOG(INFO) << " [Error]: Get ContentLength Fail, tried 5 times; task-info file kept";
      const int code = m_lastProbeCode;
      clearTasks();
      return code == 47 ? ERROR_CODE_TOO_MANY_REDIRECTS : ERROR_CODE_SIZE_NOT_FOUND;
    }
    LOG(INFO) << " taskinfo file error";
    // Any other outcome, a changed remote file or a bad layout, forgets the saved state before a
    // new list is built.
    resetTasks();
  }
  return generateDownloadTask(reportTag);
}

bool CDownloadTaskManager::isTaskFileExist() const {
  // True when the file opens for reading.
  std::ifstream in(m_taskInfoPath);
  return in.good();
}

std::string CDownloadTaskManager::taskFileText() const {
  tinyxml2::XMLDocument doc;
  auto* root = doc.NewElement("TaskInfo");
  doc.InsertEndChild(root);
  auto add = [&doc](tinyxml2::XMLElement* parent, const char* name, const std::string& text) {
    auto* e = doc.NewElement(name);
    e->SetText(text.c_str());
    parent->InsertEndChild(e);
  };
  add(root, "TasksCount", std::to_string(TasksCount));
  add(root, "ContentLength", std::to_string(ContentLength));
  add(root, "DownloadTime", std::to_string(DownloadTime));
  // Extra element: which version of the remote file the positions belong to.
  if (!m_validator.empty()) add(root, "Validator", m_validator);
  // Written only when it adds something beyond the validator.
  if (!m_lastModified.empty() && m_lastModified != m_validator) add(root, "LastModified", m_lastModified);
  for (const auto& base : m_allTasks) {
    auto* task = static_cast<const CDownloadTask*>(base.get());
    auto* e = doc.NewElement("Task");
    root->InsertEndChild(e);
    add(e, "StartPos", std::to_string(task->StartPos));
    add(e, "EndPos", std::to_string(task->EndPos));
    add(e, "DownloadedPos", std::to_string(task->DownloadedPos.load(std::memory_order_acquire)));
    add(e, "RemotePath", task->RemotePath);
    add(e, "LocalPath", task->LocalPath);
    add(e, "TaskStatus", std::to_string(task->TaskStatus.load()));
    add(e, "TaskId", std::to_string(task->TaskId.load()));
    add(e, "RequestTimes", std::to_string(task->RequestTimes.load()));
  }
  tinyxml2::XMLPrinter printer;
  doc.Print(&printer);
  return printer.CStr();
}

int CDownloadTaskManager::saveTaskFile() {
  return saveTaskText(taskFileText());  // positions first: the sync covers every byte they claim
}

int CDownloadTaskManager::saveTaskText(const std::string& text) {
  std::lock_guard<std::mutex> lock(m_saveMutex);
  // After fence, saves are dropped without a log line.
  if (m_fenced) return 0;
  // A list with no range is never saved, so an empty or cleared list cannot overwrite a good file.
  if (m_saveBlocked || text.find("<Task>") == std::string::npos) {
    LOG(INFO) << " no checked task list, task-info file " << m_taskInfoPath << " left as it is";
    return 0;
  }
  // The hook runs before the write: the file must never claim bytes that could still be lost.
  if (m_beforeSave && !m_beforeSave()) {
    LOG(INFO) << " [Error]: output data could not be made durable, task-info file not saved";
    return 0;
  }
  if (!kv::platform::WriteFileAtomically(m_taskInfoPath, text)) {
    LOG(INFO) << " [Error]: cannot write task-info file " << m_taskInfoPath;
    return 0;
  }
  return 1;
}

// Holds the save mutex, so a save under way finishes first and none starts after.
void CDownloadTaskManager::fence() {
  std::lock_guard<std::mutex> lock(m_saveMutex);
  m_fenced = true;
}

namespace {

// The whole text must be a number: "12" passes, "12abc" and values beyond the range of long long
// fail. out is changed only on success.
bool ReadInt64(const tinyxml2::XMLElement* e, std::int64_t& out) {
  const char* text = e->GetText();
  if (!text) return false;
  try {
    std::size_t used = 0;
    long long v = std::stoll(text, &used);
    if (text[used] != '\0') return false;
    out = v;
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

bool CDownloadTaskManager::parseTaskText(const std::string& text) {
  tinyxml2::XMLDocument doc;
  if (doc.Parse(text.c_str(), text.size()) != tinyxml2::XML_SUCCESS) return false;
  const tinyxml2::XMLElement* root = doc.FirstChildElement();
  if (!root) return false;
  bool ok = true;
  // Elements are taken in any order, and unknown ones are skipped. A bad number clears ok but
  // parsing goes on, so a damaged file still yields ranges that checkTasks then rejects.
  for (const auto* e = root->FirstChildElement(); e; e = e->NextSiblingElement()) {
    std::string name = e->Name();
    std::int64_t v = 0;
    if (name == "TasksCount") {
      ok = ReadInt64(e, v) && ok;
      TasksCount = static_cast<int>(v);
    } else if (name == "ContentLength") {
      ok = ReadInt64(e, ContentLength) && ok;
    } else if (name == "DownloadTime") {
      ok = ReadInt64(e, DownloadTime) && ok;
    } else if (name == "Validator") {
      m_validator = e->GetText() ? e->GetText() : "";
    } else if (name == "LastModified") {
      m_lastModified = e->GetText() ? e->GetText() : "";
    } else if (name == "Task") {
      auto* task = new CDownloadTask;
      for (const auto* f = e->FirstChildElement(); f; f = f->NextSiblingElement()) {
        std::string field = f->Name();
        if (field == "StartPos") {
          ok = ReadInt64(f, task->StartPos) && ok;
        } else if (field == "EndPos") {
          ok = ReadInt64(f, task->EndPos) && ok;
        } else if (field == "DownloadedPos") {
          ok = ReadInt64(f, v) && ok;
          task->DownloadedPos = v;
        } else if (field == "TaskStatus") {
          ok = ReadInt64(f, v) && ok;
          task->TaskStatus = static_cast<int>(v);
        } else if (field == "TaskId") {
          ok = ReadInt64(f, v) && ok;
          task->TaskId = static_cast<int>(v);
        } else if (field == "RemotePath") {
          task->RemotePath = f->GetText() ? f->GetText() : "";
        } else if (field == "LocalPath") {
          task->LocalPath = f->GetText() ? f->GetText() : "";
        } else if (field == "RequestTimes") {
          task->RequestTimes = 0;  // failures are counted per run
        }
      }
      // The file's length reaches a range only when ContentLength came before that Task element.
      if (task->ContentLength == 0 && ContentLength != 0) task->ContentLength = ContentLength;
      addTask(task);
    }
  }
  return ok;
}

// Always returns 1, even when the file cannot be opened; damage is left in m_parseFailed for
// checkTasks.
int CDownloadTaskManager::parseTaskFile() {
  m_parseFailed = false;
  std::ifstream in(m_taskInfoPath, std::ios::binary);
  if (!in) return 1;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!parseTaskText(text)) {
    LOG(INFO) << " [Error]: task-info file " << m_taskInfoPath << " is damaged";
    m_parseFailed = true;
  }
  return 1;
}

bool CDownloadTaskManager::localFileHasFullSize() const {
  std::error_code ec;
  auto size = fs::file_size(m_localPath, ec);
  return !ec && static_cast<std::int64_t>(size) == ContentLength;
}

// Returns 1 when the saved list may be resumed, 4 when the probe failed, 2 when the remote file
// differs, and 3 when the saved list is damaged or does not fit the file.
int CDownloadTaskManager::checkTasks() {
  int code = 0;
  std::string cdnStatus;
  std::vector<std::string> results;
  // The same retries as a generation: one failed probe must not throw the saved positions away.
  std::int64_t size = probeWithRetries(code, cdnStatus, results);
  m_lastProbeCode = code;
  // Checked first, so a failed probe never counts as a change.
  if (size <= 0) return 4;
  if (size != ContentLength) return 2;
  // A weak ETag ("W/") names a meaning, not bytes, and the servers behind one name may each make
  // their own: it is not compared; Last-Modified (below) and the final MD5 decide then. Two strong
  // ETags that differ mean another file, whose bytes are fetched anew rather than mixed.
  const bool weak = m_validator.rfind("W/", 0) == 0 || m_probedValidator.rfind("W/", 0) == 0;
  if (!weak && !m_validator.empty() && !m_probedValidator.empty() && m_validator != m_probedValidator) {
    LOG(INFO) << " remote file changed: validator " << m_probedValidator << " != " << m_validator;
    return 2;
  }
  if (!m_lastModified.empty() && !m_probedLastModified.empty() && m_lastModified != m_probedLastModified) {
    LOG(INFO) << " remote file changed: Last-Modified " << m_probedLastModified << " != " << m_lastModified;
    return 2;
  }
  // The layout must match what buildTasks makes for this length: range k starts at (k-1)*kTaskSize
  // and ends at k*kTaskSize-1, the last at ContentLength. Positions must lie within their ranges,
  // and a finished range must be at its end.
  if (m_parseFailed || ContentLength <= 0) return 3;
  std::int64_t expectedCount = std::max<std::int64_t>(1, ContentLength / kTaskSize);
  if (TasksCount != expectedCount || static_cast<std::int64_t>(m_allTasks.size()) != expectedCount) return 3;
  std::int64_t expectedStart = 0;
  std::int64_t k = 0;
  bool anyBytes = false;
  for (const auto& base : m_allTasks) {
    auto* task = static_cast<CDownloadTask*>(base.get());
    ++k;
    if (task->TaskId != k || task->StartPos != (k - 1) * kTaskSize || task->StartPos != expectedStart) return 3;
    std::int64_t end = k == expectedCount ? ContentLength : k * kTaskSize - 1;
    if (task->EndPos != end) return 3;
    std::int64_t pos = task->DownloadedPos;
    if (pos < task->StartPos || pos > task->rangeEnd()) return 3;
    if (task->TaskStatus == CTask::kFinished && pos != task->rangeEnd()) return 3;
    anyBytes = anyBytes || pos > task->StartPos;
    expectedStart = task->EndPos + 1;
  }
  // The ranges must reach exactly one past ContentLength, the same end buildTasks gives the last
  // range.
  if (expectedStart != ContentLength + 1) return 3;
  // The positions only mean something when the output file they describe is there in full.
  if (anyBytes && !localFileHasFullSize()) {
    LOG(INFO) << " [Error]: " << m_localPath << " does not have the size " << ContentLength << " of its task-info file";
    return 3;
  }
  // Restored ranges come from the URL that was just probed and checked, not from a saved one
  // that may have expired.
  for (const auto& base : m_allTasks) {
    auto* task = static_cast<CDownloadTask*>(base.get());
    task->RemotePath = m_url;
    task->LocalPath = m_localPath;
    task->CdnStatus = cdnStatus;
  }
  // A list saved without a version takes the one just probed.
  if (m_validator.empty()) m_validator = m_probedValidator;
  if (m_lastModified.empty()) m_lastModified = m_probedLastModified;
  return 1;
}

// m_allTasks takes ownership; finished ranges go straight to the taken list, and all others wait.
int CDownloadTaskManager::addTask(CDownloadTask* task) {
  if (!task) return 0;
  m_allTasks.emplace_back(task);
  if (task->TaskStatus == CTask::kFinished)
    addTakenTask(task);
  else
    addWaitingTask(task);
  return 1;
}

CDownloadTask* CDownloadTaskManager::getTask() { return static_cast<CDownloadTask*>(CTaskManager::getTask()); }

void CDownloadTaskManager::resetFailedTasks() {
  std::uint64_t now = m_settings->tickMs();
  for (auto it = m_takenTasks.begin(); it != m_takenTasks.end();) {
    auto* task = static_cast<CDownloadTask*>(*it);
    int status = task->TaskStatus;
    // Ranges in flight stay taken, and failed ones wait until their RetryAtMs has passed.
    if (status != CTask::kFinished && status != CTask::kTaken && task->RetryAtMs <= now) {
      it = m_takenTasks.erase(it);
      m_waitingTasks.push_back(task);
    } else {
      ++it;
    }
  }
}

// The earliest retry time among the failed ranges, or 0 when there is none. A time of 0 is raised
// to 1 so it cannot read as none.
std::uint64_t CDownloadTaskManager::nextRetryAt() const {
  std::uint64_t next = 0;
  for (CTask* base : m_takenTasks) {
    auto* task = static_cast<CDownloadTask*>(base);
    int status = task->TaskStatus;
    if (status != CTask::kFinished && status != CTask::kTaken && (next == 0 || task->RetryAtMs < next))
      next = std::max<std::uint64_t>(task->RetryAtMs, 1);
  }
  return next;
}

bool CDownloadTaskManager::hasUnfinishedTask() const {
  if (!m_waitingTasks.empty()) return true;
  return std::any_of(m_takenTasks.begin(), m_takenTasks.end(),
                     [](CTask* t) { return t->TaskStatus != CTask::kFinished; });
}

// True for an empty list as well.
bool CDownloadTaskManager::isAllTaskFinished() const {
  return std::all_of(m_allTasks.begin(), m_allTasks.end(),
                     [](const std::unique_ptr<CTask>& t) { return t->TaskStatus == CTask::kFinished; });
}

std::int64_t CDownloadTaskManager::getDownloadedSize() const {
  std::int64_t sum = 0;
  for (const auto& base : m_allTasks) {
    auto* task = static_cast<const CDownloadTask*>(base.get());
    // Each range adds the bytes written from its start.
    sum += task->DownloadedPos.load(std::memory_order_acquire) - task->StartPos;
  }
  return sum;
}

int CDownloadTaskManager::getRequestTimes() const {
  int sum = 0;
  for (const auto& base : m_allTasks) sum += static_cast<const CDownloadTask*>(base.get())->RequestTimes;
  return sum;
}

std::int64_t CDownloadTaskManager::addDownloadTime(int ms) {
  DownloadTime += static_cast<std::int64_t>(ms);
  return DownloadTime;
}

// The lists are cleared before m_allTasks frees the ranges, so they never hold freed pointers.
void CDownloadTaskManager::clearTasks() {
  m_takenTasks.clear();
  m_waitingTasks.clear();
  m_allTasks.clear();
  TasksCount = 0;
}

// Also forgets the length, the time spent, the version and the parse failure, so a new list starts
// from nothing.
void CDownloadTaskManager::resetTasks() {
  clearTasks();
  ContentLength = 0;
  DownloadTime = 0;
  m_validator.clear();
  m_lastModified.clear();
  m_parseFailed = false;
}
