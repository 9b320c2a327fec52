// Several threads through the public calls at once, with the lock hooks on a
// mutex, under ThreadSanitizer: any state the library shares that a call
// touches outside the lock is reported as a race (and fails the run). Each
// thread logs into a file of its own, flushes, looks at the free space and
// its file's size, reads the file back and checks it.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FSIO.hpp"
#include "memory_media.hpp"

namespace {

std::recursive_mutex gLock;

void lock() { gLock.lock(); }
void unlock() { gLock.unlock(); }

constexpr int kThreads = 4;
constexpr int kRecords = 40;

std::string record(int thread, int n) {
  char line[40];
  std::snprintf(line, sizeof line, "thread %d record %03d\n", thread, n);
  return line;
}

bool run(int thread, std::string* why) {
  char name[13];
  std::snprintf(name, sizeof name, "LOG%d.TXT", thread);
  FSFILE* f = FSfopen(name, "w");
  if (f == nullptr) return *why = "open", false;
  std::string expected;
  for (int n = 0; n < kRecords; ++n) {
    const std::string line = record(thread, n);
    if (FSfwrite(line.data(), 1, line.size(), f) != line.size()) return *why = "write", false;
    expected += line;
    if (n % 10 == 9 && FSfflush(f) != 0) return *why = "flush", false;
    uint32_t free_clusters = 0;
    if (FSgetfree(&free_clusters, nullptr) != 0) return *why = "free", false;
  }
  if (FSfclose(f) != 0) return *why = "close", false;
  FSSTAT st{};
  if (FSstat(name, &st) != 0 || st.size != expected.size()) return *why = "stat", false;
  f = FSfopen(name, "r");
  if (f == nullptr) return *why = "reopen", false;
  std::string back(expected.size(), '\0');
  const size_t got = FSfread(back.data(), 1, back.size(), f);
  FSfclose(f);
  if (got != back.size() || back != expected) return *why = "contents", false;
  return true;
}

}  // namespace

int main() {
  fsio::fuzz::memory_card().reset(8192);
  FSsetlockhooks(lock, unlock);
  if (FSCreateMBR(32, 8192) != 0 || FSformat(1, 1, "LOCK") != 0 || FSInit() != 1) {
    std::fprintf(stderr, "no volume: FSerrno %d\n", FSerrno);
    return 1;
  }
  std::vector<std::thread> threads;
  std::vector<std::string> why(kThreads);
  std::vector<int> ok(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) threads.emplace_back([t, &why, &ok] { ok[t] = run(t, &why[t]) ? 1 : 0; });
  for (auto& th : threads) th.join();
  int status = 0;
  for (int t = 0; t < kThreads; ++t) {
    if (!ok[t]) {
      std::fprintf(stderr, "thread %d failed at %s (FSerrno %d)\n", t, why[t].c_str(), FSerrno);
      status = 1;
    }
  }
  if (status == 0) std::printf("%d threads, %d records each: all read back\n", kThreads, kRecords);
  return status;
}
